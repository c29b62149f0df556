// Caching and loading packages, the package sources' download progress and
// the texts of the load problems.

#include <climits>
#include <memory>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "logging/clogger/CLogger.h"
#include "platform/system/Message.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr int kNoConfiguration = 7;
constexpr int kStringNoConfiguration = 6412;
constexpr int kStringTimeLeft = 6339;
constexpr int kStringDownloadingFile = 6338;
constexpr int kStringNewerDesktop = 6194;
constexpr size_t kTextLimit = 2048;

std::string ResourceText(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

std::string FormatTexts(int stringId, std::initializer_list<platform::MessageInsert> inserts) {
  std::string out;
  platform::FormatMessageInserts(ResourceText(stringId).c_str(), inserts, kTextLimit, false, &out);
  return out;
}

// Progress steps are int, while byte counts have 64 bits. A count of 3,221,225,472 becomes
// 2,147,483,647 instead of turning negative.
int ClampToInt(uint64_t value) { return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value); }

}  // namespace

int Loader::CachePackages(const DeviceConfig& config) {
  // The work gets its own copy, so the caller's object need not last until the work runs. The
  // shared pointer makes copies of the function cheap.
  auto copy = std::make_shared<DeviceConfig>(config);
  return Launch(
      lop_cachepkgs, std::function<int()>([this, copy] { return doCachePackages(*copy); }),
      "Catastrophic error while caching packages");
}

// Returns 0 when the sources are set up or there is no configuration text to work from. A missing
// hardware id or no matching configuration gives kNoConfiguration, with errorText filled for the
// user.
int Loader::doCachePackages(const DeviceConfig& config) {
  if (deviceConfigurationText.empty()) return 0;
  uint32_t hardware = 0;
  // Checked before BeginTask, so this early return leaves no task open.
  if (!config.GetParameter(DeviceConfig::kHardwareID, &hardware)) {
    LOG_PRINT(kComponent, 1, "doCachePackages:: No valid hardware id found in input device configuration.");
    errorText = ResourceText(kStringNoConfiguration);
    return kNoConfiguration;
  }
  BeginTask(kTaskRetrievePackages);
  uint32_t flashSizeKB = 0;
  // An unknown flash size is no failure: the lookup is still made, with 0.
  if (!config.GetParameter(DeviceConfig::kFlashSizeKB, &flashSizeKB)) flashSizeKB = 0;
  int result = 0;
  DevicePackageConfiguration* found = nullptr;
  if (getDevicePackageConfiguration(hardware, flashSizeKB, deviceConfigurationText, &found) && found) {
    // The lookup hands over a raw pointer; from here on the package database owns the
    // configuration.
    packageDB->SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration>(found));
    // InitPackageSources works on a copy, so the const input stays as it was. The callback gets
    // this engine back as its last argument.
    DeviceConfig sources(config);
    packageDB->InitPackageSources(sources, &Loader::OnPackageDownloadProgress, this);
  } else {
    LOG_PRINT(kComponent, 1, "No valid configuration found for connected device type.");
    errorText = ResourceText(kStringNoConfiguration);
    result = kNoConfiguration;
  }
  EndTask(kTaskRetrievePackages);
  return result;
}

int Loader::LoadPackages() {
  return Launch(lop_loadpkgs, &Loader::doLoadPackages, "Catastrophic error while loading packages");
}

// The order matters: the database is reloaded first, the package file saved from the old device is
// added to it, and only then are sources selected, so that the selection can take the added file
// into account.
int Loader::doLoadPackages() {
  packageDB->Reload(deviceConfig, invoker);
  if (!otaListPath.empty()) {
    int reason = 0;
    // A file that cannot be loaded is only logged; the other package sources can still serve the
    // device.
    if (!packageDB->LoadPackageFile(otaListPath, &reason))
      LOG_PRINT(kComponent, 1, "Failed to add package source backed from the old device. Reason: \"%i\"", reason);
  }
  // The selection gets the address of the abort flag so that it can see a cancellation while it
  // runs. The flag is read again afterwards, and 6 reports the cancellation.
  packageDB->SelectPackageSources(deviceConfig, &abortRequested);
  return abortRequested.load() ? 6 : 0;
}

// A static function can serve as a plain callback; engine must be the Loader pointer that was
// given to InitPackageSources.
bool Loader::OnPackageDownloadProgress(uint64_t done, uint64_t total, const char* fileName, int32_t value1,
                                       int32_t value2, void* engine) {
  // Without an engine nobody is told, and the download goes on.
  if (!engine) return true;
  return static_cast<Loader*>(engine)->ReportDownloadProgress(done, total, fileName, value1, value2);
}

// Returns false once an abort is requested, which tells the download to stop; no progress is sent
// then. Otherwise it sends one record with the overall bytes and the current file as a subtask.
bool Loader::ReportDownloadProgress(uint64_t done, uint64_t total, const char* fileName, int32_t value1,
                                    int32_t value2) {
  if (abortRequested.load()) return false;
  DownloadProgressEstimate::Texts texts;
  {
    // The lock covers only the shared estimate. The texts are copied out, so the formatting and
    // the listener run without holding it.
    std::lock_guard<std::mutex> hold(downloadProgressLock);
    texts = downloadProgress.Update(clock.TickCount(), done, total, fileName);
  }
  using platform::MessageInsert;
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->currentStep = ClampToInt(done);
  progress->totalSteps = ClampToInt(total);
  progress->message = FormatTexts(kStringTimeLeft, {MessageInsert::Text(texts.timeLeft.c_str()),
                                                    MessageInsert::Text(texts.doneAtReport.c_str()),
                                                    MessageInsert::Text(texts.total.c_str())});
  progress->currentSubTask = 1;
  progress->subTaskCurrentStep = value1;
  progress->subTaskTotalSteps = value2;
  progress->subTaskMessage = FormatTexts(kStringDownloadingFile, {MessageInsert::Text(texts.fileName.c_str())});
  OnProgress(std::move(progress));
  return true;
}

// Returns the text itself, not an id, and stores it in the problem, so a later call gives the same
// text without a lookup. A text already set wins over the kind, and a kind without a case gives an
// empty text.
std::string Loader::GetStepErrorStringId(LoadProblem& problem) {
  if (!problem.text.empty()) return problem.text;
  std::string text;
  switch (problem.kind) {
    case LoadProblem::kNoAppSectors:
    case LoadProblem::kFlashTooSmall:
    case LoadProblem::kDoesNotFit:
      text = ResourceText(6188);
      break;
    case LoadProblem::kNoLinkageSpace:
      text = ResourceText(6189);
      break;
    case LoadProblem::kModuleNotLoadable:
      text = ResourceText(6190);
      break;
    case LoadProblem::kUnresolvedImports:
      text = ResourceText(6191);
      break;
    // This kind and the system software mismatch get a second paragraph, kStringNewerDesktop,
    // after a blank line.
    case LoadProblem::kNotResolved:
      text = ResourceText(6192) + "\n\n" + ResourceText(kStringNewerDesktop);
      break;
    case LoadProblem::kSystemSoftwareMismatch:
      text = ResourceText(6193) + "\n\n" + ResourceText(kStringNewerDesktop);
      break;
    case LoadProblem::kRadioNotSupported:
      text = ResourceText(6248);
      break;
    case LoadProblem::kMissingDependency:
      // The placeholder stays as the table gives it.
      text = ResourceText(6278);
      break;
    case LoadProblem::kLowDataSpace:
      text = ResourceText(6286);
      break;
    default:
      break;
  }
  problem.text = text;
  return text;
}
