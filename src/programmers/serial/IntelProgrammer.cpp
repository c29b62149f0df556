/*
 * Runs a serial device through the Flintmark library, turning its callback-driven calls into
 * blocking ones with result codes. An operation claims the single slot with BeginOperation, starts
 * a library call, sleeps in WaitForCompletion until a callback signals, and frees the slot with
 * EndOperation. Callbacks leave the message id and text under the object's lock before they
 * signal. GetDeviceConfig fills deviceModules_, which load planning compares with the target, so
 * it has to run after ReadConfiguration and before CheckLoad or Load. Between operations a
 * background thread touches the boot ROM to keep the link alive.
 */
#include "programmers/serial/IntelProgrammer.h"

#include <strings.h>

#include <cstring>

#include "device_config/DeviceConfig.h"
#include "device_config/flintmark/FlintmarkBinding.h"
#include "device_config/modules/IntelModule.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "platform/threading/PointerProbe.h"
#include "programmers/ProgrammerInstance.h"
#include "programmers/serial/IntelMessageText.h"

namespace {

constexpr const char* kLogTag = "IntelProgrammer";
constexpr int kLogDetail = 20;
constexpr int kLogWarning = 10;

constexpr uint32_t kBytesPerSector = 0x10000;
// A linkage area smaller than this counts as having no sectors of its own: 16999 bytes give 0
// sectors, 17000 give 1.
constexpr uint32_t kThunkThreshold = 17000;
constexpr uint32_t kMinFileSysSectors = 5;
// Stands for "no value": the result of a missing GetInfo entry, the default of the reserved sizes,
// and the sizes EraseDevice passes.
constexpr uint32_t kNone = 0xFFFFFFFFu;

constexpr int kTextErasingApplicationData = 6167;
constexpr int kTextLoadingSystemSoftware = 6161;
constexpr int kTextLoadingApplicationModules = 6162;

// Library results that ask for a retry strategy, and the two final ones.
constexpr uint32_t kRetryEraseApps1 = 0x80000001;
constexpr uint32_t kRetryOSFirst2 = 0x80000002;
constexpr uint32_t kRetryOSFirst3 = 0x80000003;
constexpr uint32_t kRetryEraseApps4 = 0x80000004;
constexpr uint32_t kRetryKeepApps = 0x80000005;
constexpr uint32_t kAlreadyLoaded = 0xC0000026;
constexpr uint32_t kFragmented = 0xC0000033;
// This id and the next are read by CheckLoad to classify a refused plan; the retry loop has no
// case for them.
constexpr uint32_t kIncompatibleApi = 0xC000001F;
constexpr uint32_t kUnresolvedImports = 0xC0000025;

constexpr size_t kNameLimit = 2048;

// Rounds up to whole 64 KB sectors, so 0x10001 bytes need 2. The sum is made in 64 bits because
// 0xFFFFFFFF + 0xFFFF would wrap in 32 and give 0 instead of 65536.
uint32_t Sectors(uint32_t bytes) { return static_cast<uint32_t>((uint64_t{bytes} + 0xFFFF) >> 16); }

// The fallback replaces a parameter the configuration doesn't have; a stored 0 comes back as 0.
uint32_t Parameter(const DeviceConfig& config, int id, uint32_t fallback = 0) {
  uint32_t value = 0;
  return config.GetParameter(id, &value) ? value : fallback;
}

// A module the device reports, with a copy of the library's record.
class DeviceIntelModule final : public IntelModule {
 public:
  // The record's name points into recordName_ and the base is handed the address of record_, so
  // the object must stay where it was built; GetDeviceConfig creates it in a shared_ptr. A null
  // image name becomes an empty string.
  explicit DeviceIntelModule(const DeviceImageInfo& image)
      : IntelModule(static_cast<const char*>(nullptr)), recordName_(image.name ? image.name : "") {
    record_.name = recordName_.data();
    record_.versionLow = image.versionLow;
    record_.versionHigh = image.versionHigh;
    record_.size = image.deviceSize;
    SetRecord(&record_, false);
    valid_ = true;
    onDevice_ = true;
  }

 private:
  std::string recordName_;
  ImageFileInfo record_{};
};

// A text argument of a library message, read only when readable.
std::string ArgumentText(const FlintmarkMessageArgument* arguments, int index) {
  // The array has no count, so the index must be one that the message in question really carries.
  if (!arguments) return {};
  const char* text = reinterpret_cast<const char*>(arguments[index]);
  if (win::IsBadStringPtrA(text, kNameLimit)) return {};
  return std::string(text, strnlen(text, kNameLimit));
}

}  // namespace

// What one load passes to the library.
struct IntelProgrammer::LoadRequest {
  bool eraseAppData = false;
  bool eraseAppArea = false;
  // Both lists are borrowed from the caller and must outlive the request. A null `remove` means
  // that no removal list is sent.
  const LoadList* add = nullptr;
  const LoadList* remove = nullptr;
  uint32_t fileSysSectors = 0;
  uint32_t appSectors = 0;
  uint32_t reserved1K = kNone;
  uint32_t reserved4K = kNone;
  uint32_t thunkSectors = 0;
};

IntelProgrammer* IntelProgrammer::GetInstance(int* result) { return ProgrammerInstance<IntelProgrammer>::Get(result); }

void IntelProgrammer::ReleaseInstance() { ProgrammerInstance<IntelProgrammer>::Release(); }

IntelProgrammer::IntelProgrammer() : signals_(ProgrammerClock::Monotonic()) {}

IntelProgrammer::~IntelProgrammer() {
  // Disconnect comes first because it joins the keep-alive thread and closes the link while this
  // object can still receive callbacks. The notifier is cleared only if it is still this object,
  // so another one registered since then stays in place.
  if (library_) {
    Disconnect();
    // Close has joined the library's worker: no callback can still be on
    // its way to this object.
    if (library_->GetNotifier() == this) library_->SetNotifier(nullptr);
  }
  // Does nothing after the Disconnect above, but covers an object without a library; a std::thread
  // destroyed while still joinable would end the process.
  StopKeepAlive();
  platform::WipeString(passwordAnswer_);
}

// Must succeed before Connect can work: it stores the binding and registers this object for the
// callbacks that end each wait. Otherwise the code tells a library that wasn't found from one that
// can't be used.
int IntelProgrammer::Initialize() {
  int bound = FlintmarkBinding::kNotFound;
  FlintmarkBinding* binding = getFlintmark(&bound);
  if (binding && bound == FlintmarkBinding::kBound) {
    library_ = binding;
    library_->SetNotifier(this);
    return kProgrammerSuccess;
  }
  if (bound == FlintmarkBinding::kNotFound) return kProgrammerLibraryNotFound;
  if (bound == FlintmarkBinding::kUnusable) return kProgrammerLibraryUnusable;
  return kProgrammerFailed;
}

// The same clock serves the waits, the progress ticks and the pauses between load attempts.
void IntelProgrammer::SetClock(ProgrammerClock& clock) { signals_.SetClock(clock); }

// Checked before a library call is started: with no notifier registered no callback would arrive
// to set kDone, and the wait would run to its limit.
bool IntelProgrammer::CanCallBack() const { return library_ && library_->GetNotifier() != nullptr; }

const FlintmarkApi& IntelProgrammer::Api() const {
  // Without a binding every entry is missing, so every call is skipped.
  static const FlintmarkApi none{};
  return library_ ? library_->Api() : none;
}

// --- The operation slot and the waits ------------------------------------

bool IntelProgrammer::BeginOperation(int code) {
  ScopedLock hold(*this);
  if (currentOperation_ != kIdle) return false;
  // A late completion or a Cancel from before this point would otherwise end the new operation's
  // wait at once.
  signals_.Reset(kDone);
  signals_.Reset(kCancel);
  signals_.Reset(kProgress);
  currentOperation_ = code;
  // A read that never hears progress is timed from its start.
  lastProgressTick_ = signals_.Clock().Tick();
  return true;
}

void IntelProgrammer::EndOperation() {
  ScopedLock hold(*this);
  currentOperation_ = kIdle;
}

// Blocks until a callback or Cancel signals, or the limit runs out. The limit bounds the silence
// between signals and not the whole operation, because each progress signal starts a new round
// with the full limit. The object's lock is never held during the wait, since the callbacks need
// it to store their results.
int IntelProgrammer::WaitForCompletion(int seconds) {
  {
    ScopedLock hold(*this);
    waitTimeout_ = seconds;
  }
  for (;;) {
    int timeout = 0;
    int operation = kIdle;
    {
      // Read again on each round, so that SetWaitTimeout can change the limit of a wait already
      // under way.
      ScopedLock hold(*this);
      timeout = waitTimeout_;
      operation = currentOperation_;
    }
    // 5 seconds become 5000 ms; 0 or less waits without a limit.
    const uint32_t limitMs = timeout >= 1 ? static_cast<uint32_t>(timeout) * 1000u : SignalSet::kNoLimit;
    const int signal = signals_.Wait((1u << kDone) | (1u << kCancel) | (1u << kProgress), limitMs);
    if (signal == kDone) {
      // Tells the keep-alive loop that the link was just used, so its idle interval starts over.
      signals_.Set(kActivity);
      return kProgrammerSuccess;
    }
    if (signal == kCancel) return kProgrammerCancelled;
    if (signal == kProgress) {
      signals_.Set(kActivity);
      continue;
    }
    if (signal != SignalSet::kTimedOut) return kProgrammerFailed;
    // Just a configuration read gets a second look at its last progress tick; the other operations
    // end here.
    if (operation != kReadingConfiguration) return kProgrammerTimedOut;
    uint32_t lastProgress = 0;
    {
      ScopedLock hold(*this);
      lastProgress = lastProgressTick_;
    }
    const uint32_t now = signals_.Clock().Tick();
    LOG_PRINT(kLogTag, kLogDetail, "ReadConfig Timeout. Last update Tick: %d Current Tick: %d",
              static_cast<int>(lastProgress), static_cast<int>(now));
    // With a 30000 ms limit, a last progress 10000 ms ago sends the loop round again, while one
    // 30000 ms or more in the past gives the read up as cancelled.
    if (HasTimeElapsed(lastProgress, limitMs, now)) {
      LOG_PRINT(kLogTag, kLogDetail, "ReadConfig Aborted due to Timeout.");
      return kProgrammerCancelled;
    }
  }
}

// Returns the old limit so that the caller can restore it, as GetPassword does.
int IntelProgrammer::SetWaitTimeout(int seconds) {
  int previous = 0;
  {
    ScopedLock hold(*this);
    previous = waitTimeout_;
    waitTimeout_ = seconds;
  }
  // Wakes the waiter, which takes this for progress, goes round and picks up the new limit.
  // Without it a wait already running would still end at the old one.
  signals_.Set(kProgress);
  return previous;
}

// --- Connection and keep-alive --------------------------------------------

int IntelProgrammer::Connect(ConnectParams params, int timeoutSeconds) {
  if (!BeginOperation(kConnecting)) return kProgrammerBusy;
  {
    ScopedLock hold(*this);
    // Kept for Reconnect, which opens the link again with the same port and password.
    lastParams_ = params;
  }
  // Cleared before Open so that the status of an earlier link can't pass for this one.
  connected_ = false;
  int result = kProgrammerWrongRequest;
  const FlintmarkApi& api = Api();
  if (CanCallBack() && api.Open && api.Open(params.port, params.password.c_str(), 1, 0)) {
    result = WaitForCompletion(timeoutSeconds);
    if (result == kProgrammerSuccess && !connected_) result = kProgrammerFailed;
    if (result != kProgrammerSuccess && api.Close) api.Close();
  }
  {
    // The answer to a password question lives no longer than its attempt.
    ScopedLock hold(*this);
    platform::WipeString(passwordAnswer_);
  }
  EndOperation();
  // Started after the slot is free, since each touch has to claim it.
  if (result == kProgrammerSuccess) StartKeepAlive();
  return result;
}

// The keep-alive thread is joined before Close, so no touch can be using the link while it goes
// down.
int IntelProgrammer::Disconnect() {
  // A keep-alive left by a link that later reported itself lost goes too.
  StopKeepAlive();
  if (library_ && Api().Close) Api().Close();
  return kProgrammerSuccess;
}

// Ends the current wait with kProgrammerCancelled; the library itself is told nothing here. With
// no operation running, the signal is dropped by the next BeginOperation.
void IntelProgrammer::Cancel() { signals_.Set(kCancel); }

// Used between load attempts. It reads the configuration again on the new link, but deviceModules_
// and the load lists already built stay as they were.
int IntelProgrammer::Reconnect() {
  Disconnect();
  ConnectParams params;
  {
    ScopedLock hold(*this);
    params = lastParams_;
  }
  int result = Connect(params, limits_.reconnectSeconds);
  if (result == kProgrammerSuccess) result = ReadConfiguration();
  return result;
}

bool IntelProgrammer::IsKeepAliveRunning() const {
  ScopedLock hold(*this);
  // The thread object doubles as the running flag: StartKeepAlive fills it and StopKeepAlive
  // empties it.
  return keepAliveThread_.joinable();
}

void IntelProgrammer::StartKeepAlive() {
  ScopedLock hold(*this);
  if (keepAliveThread_.joinable()) return;
  LOG_PRINT(kLogTag, kLogDetail, "Starting Boot ROM Keep-alive thread");
  // The stop signal of an earlier thread may still be set and would end the new one at once.
  signals_.Reset(kKeepAliveStop);
  keepAliveThread_ = std::thread([this] { KeepAliveLoop(); });
}

void IntelProgrammer::StopKeepAlive() {
  std::thread thread;
  {
    ScopedLock hold(*this);
    if (!keepAliveThread_.joinable()) return;
    LOG_PRINT(kLogTag, kLogDetail, "Terminating Boot ROM Keep-alive thread");
    // Moved out under the lock and joined after it is released. Joining with the lock held would
    // deadlock, because the thread takes the same lock in BeginOperation and EndOperation. A
    // second caller finds the member empty and returns.
    thread = std::move(keepAliveThread_);
    // A touch under way ends now rather than at its bound.
    if (currentOperation_ == kTouching) signals_.Set(kCancel);
  }
  signals_.Set(kKeepAliveStop);
  thread.join();
}

void IntelProgrammer::KeepAliveLoop() {
  for (;;) {
    // A touch goes out after keepAliveMs without activity. Progress or completion of any operation
    // sets kActivity and restarts the interval, and so does a completed touch.
    const int signal = signals_.Wait((1u << kKeepAliveStop) | (1u << kActivity), limits_.keepAliveMs);
    if (signal == kKeepAliveStop) return;
    if (signal == kActivity) continue;
    LOG_PRINT(kLogTag, kLogDetail, "Touching boot ROM");
    // The result is ignored: kProgrammerBusy means that another operation holds the slot, and a
    // failed touch is tried again after the next interval.
    Touch();
  }
}

// Takes the slot like any other operation, so one that starts during a touch gets kProgrammerBusy.
int IntelProgrammer::Touch() {
  if (!BeginOperation(kTouching)) return kProgrammerBusy;
  int result = kProgrammerFailed;
  if (CanCallBack() && Api().Touch) {
    Api().Touch();
    result = WaitForCompletion(limits_.touchSeconds);
  }
  EndOperation();
  return result;
}

// Makes the library fetch the device's state; the values themselves are collected afterwards by
// GetDeviceConfig.
int IntelProgrammer::ReadConfiguration() {
  if (!BeginOperation(kReadingConfiguration)) return kProgrammerBusy;
  int result = kProgrammerFailed;
  if (CanCallBack() && Api().ReadConfiguration && Api().ReadConfiguration()) {
    result = WaitForCompletion(limits_.readSeconds);
    // A read the library ends with an error message has failed.
    ScopedLock hold(*this);
    if (result == kProgrammerSuccess && lastMessageId_ != 0) result = kProgrammerFailed;
  }
  EndOperation();
  return result;
}

// --- What the device holds -------------------------------------------------

int IntelProgrammer::GetHardwareID(uint32_t* hardwareId) {
  // Without a GetInfo entry the id becomes 0xFFFFFFFF and the call still succeeds, so callers have
  // to look at the value. A null pointer is accepted.
  if (hardwareId) *hardwareId = Api().GetInfo ? Api().GetInfo(5) : kNone;
  return kProgrammerSuccess;
}

// Copies what the library holds into `config` and rebuilds deviceModules_. The modules are shared
// between the two, so both refer to the same objects.
int IntelProgrammer::GetDeviceConfig(DeviceConfig& config) {
  const FlintmarkApi& api = Api();
  auto info = [&api](int selector) { return api.GetInfo ? api.GetInfo(selector) : kNone; };
  const uint32_t appBytes = info(2);
  const uint32_t unusedBytes = info(4);
  const uint32_t fsBytes = info(3);
  const uint32_t thunkBytes = info(9);
  // Three 32-bit sizes can add up to more than 32 bits, so the sum is widened first.
  const uint64_t flashBytes = uint64_t{appBytes} + unusedBytes + fsBytes;
  config.SetParameter(DeviceConfig::kBytesPerSector, kBytesPerSector);
  config.SetParameter(DeviceConfig::kTotalSectors, static_cast<uint32_t>((flashBytes + 0xFFFF) >> 16));
  config.SetParameter(DeviceConfig::kThunkBytes, thunkBytes);
  config.SetParameter(DeviceConfig::kThunkSectors, thunkBytes >= kThunkThreshold ? Sectors(thunkBytes) : 0);
  config.SetParameter(DeviceConfig::kFileSysSectors, Sectors(fsBytes));
  config.SetParameter(DeviceConfig::kAppSectors, Sectors(appBytes));
  config.SetParameter(DeviceConfig::kUnusedSectors, Sectors(unusedBytes));
  config.SetParameter(DeviceConfig::kReserved1K, info(7));
  config.SetParameter(DeviceConfig::kReserved4K, info(8));
  config.SetParameter(DeviceConfig::kMinFileSysSectors, kMinFileSysSectors);
  // Rounds the flash up to a whole megabyte and gives it in KB: 0x7F0000 bytes become 8 MB, stored
  // as 8192.
  const auto flashKB = static_cast<uint32_t>(((flashBytes + 0xFFFFF) >> 20) << 10);
  config.SetParameter(DeviceConfig::kPhysicalFlashSizeKB, flashKB);
  config.SetParameter(DeviceConfig::kFlashSizeKB, flashKB);
  config.SetSecure(true);

  deviceModules_.clear();
  DeviceImageInfo** images = api.ListDeviceImages ? api.ListDeviceImages() : nullptr;
  // The array ends with a null pointer; a missing entry or a null array leaves the module list
  // empty.
  for (DeviceImageInfo** image = images; image && *image; ++image) {
    auto module = std::make_shared<DeviceIntelModule>(**image);
    // The records are made for the program, as image-file records are:
    // the module keeps a copy, the record goes back to the library.
    if (api.FreeImageFileInfo) api.FreeImageFileInfo(reinterpret_cast<ImageFileInfo*>(*image));
    deviceModules_.push_back(module);
    if (module->IsOS()) {
      config.SetOSModule(module);
    } else {
      config.AddModule(module);
      // The presence of this module on the device, compared without regard to case, is what turns
      // backup and restore on.
      if (strcasecmp(module->GetName(), "Kelpdata.dll") == 0) config.SetBackupRestoreEnabled(true);
    }
  }
  return kProgrammerSuccess;
}

// --- Planning ----------------------------------------------------------------

void IntelProgrammer::BuildLoadLists(const DeviceConfig& target, ModuleList* add, ModuleList* remove,
                                     bool skipUnchanged) const {
  add->clear();
  remove->clear();
  // `add` starts with the target's OS and its Intel modules; `remove` gets the device modules
  // whose names the target lacks. With target A, B and device B, C that gives add A, B and remove
  // C. If skipUnchanged is set and B is neither newer nor different, B leaves `add` as well. The
  // lists hold bare pointers, so the target and deviceModules_ must stay unchanged while they are
  // in use.
  if (DeviceModule* os = target.GetOSModule().get()) add->push_back(os);
  for (const DeviceConfig::ModulePtr& module : target.GetModules())
    if (module && module->GetType() == DeviceModule::kIntel && !module->IsOS()) add->push_back(module.get());
  for (const std::shared_ptr<IntelModule>& device : deviceModules_) {
    auto same = add->end();
    for (auto entry = add->begin(); entry != add->end(); ++entry)
      if (strcasecmp((*entry)->GetName(), device->GetName()) == 0) {
        same = entry;
        break;
      }
    if (same == add->end())
      remove->push_back(device.get());
    else if (skipUnchanged && !(*same)->IsNewerOrDifferent(*device))
      add->erase(same);
  }
}

// Modules to add go by file path, modules to remove by their name on the device. The entries point
// at the modules' own strings, and a null name ends the list for the library.
IntelProgrammer::LoadList IntelProgrammer::ToLoadList(const ModuleList& modules, bool paths) {
  LoadList list;
  for (DeviceModule* module : modules) list.push_back(LoadListEntry{paths ? module->GetPath() : module->GetName(), 0, 0});
  list.push_back(LoadListEntry{nullptr, 0, 0});
  return list;
}

// Plans a single load task whatever the lists contain. Unchanged modules are left out here just to
// choose the caption, which names the data erase when nothing else is left to do.
int IntelProgrammer::AddLoadTasks(DeviceConfig& target, bool eraseAppData, bool eraseAppArea,
                                  LoaderTaskList& tasks, std::vector<DeviceModule*>*) {
  ModuleList add, remove;
  BuildLoadLists(target, &add, &remove, true);
  int caption = 0;
  if (add.empty() && remove.empty() && !eraseAppArea && eraseAppData) caption = kTextErasingApplicationData;
  tasks.push_back(LoaderTask{kTaskLoadDeviceApplications, caption});
  return kProgrammerSuccess;
}

// Returns success even when the load can't go ahead; callers must look at result.problems. Nothing
// is written, and the slot isn't taken because the library answers within the call.
int IntelProgrammer::CheckLoad(DeviceConfig& target, LoadCheckResult& result, bool, bool eraseAppArea) {
  ModuleList addModules, removeModules;
  BuildLoadLists(target, &addModules, &removeModules, false);
  const LoadList add = ToLoadList(addModules, true);
  const LoadList remove = ToLoadList(removeModules, false);
  uint32_t flashBytes = 0, linkageBytes = 0, messageId = 0;
  const FlintmarkMessageArgument* arguments = nullptr;
  const FlintmarkApi& api = Api();
  const bool planned = api.CheckLoad && api.CheckLoad(eraseAppArea, add.data(), remove.data(), &flashBytes,
                                                      &linkageBytes, &messageId, &arguments, 1);
  if (planned) {
    const uint32_t appSectors = Parameter(target, DeviceConfig::kAppSectors);
    const uint32_t thunkBytes = Parameter(target, DeviceConfig::kThunkBytes);
    const uint32_t totalSectors = Parameter(target, DeviceConfig::kTotalSectors);
    const uint32_t needed = Sectors(flashBytes);
    const uint32_t currentThunk = thunkBytes >= kThunkThreshold ? Sectors(thunkBytes) : 0;
    const DeviceModule* os = target.GetOSModule().get();
    // Linkage gets sectors of its own from 63 total sectors and OS 2.2.3 upwards. There 70000
    // linkage bytes take 2 sectors, and with 20 for the modules neededApp is 22.
    const uint32_t newThunk =
        totalSectors >= 63 && os && os->GetVersion().IsAtLeast(ModuleVersion("2.2.3")) ? Sectors(linkageBytes) : 0;
    const uint32_t neededApp = needed + newThunk;
    if (appSectors < neededApp) {
      const uint32_t minFileSys = Parameter(target, DeviceConfig::kMinFileSysSectors);
      // The first test keeps the unsigned subtraction from wrapping. With 64 sectors in total and
      // 60 needed, 4 remain, which is below a minimum of 5, so the flash counts as too small.
      if (totalSectors < needed || totalSectors - needed < minFileSys)
        result.problems.emplace_back(LoadProblem::kFlashTooSmall, 0, nullptr, nullptr);
      result.problems.emplace_back(LoadProblem::kNoAppSectors, static_cast<int>(neededApp), nullptr, nullptr);
    }
    if (newThunk == 0 && thunkBytes < linkageBytes)
      result.problems.emplace_back(LoadProblem::kNoLinkageSpace, static_cast<int>(flashBytes), nullptr, nullptr);
    else if (newThunk != currentThunk)
      result.problems.emplace_back(LoadProblem::kThunkResize, static_cast<int>(newThunk), nullptr, nullptr);
    result.neededAppSectors = static_cast<int>(neededApp);
    result.neededThunkBytes = static_cast<int>(linkageBytes);
  } else {
    std::string text;
    GetIntelMessageText(&text, messageId, arguments, false);
    int kind = LoadProblem::kNotResolved;
    std::string name;
    // Tested ahead of the range below, which includes this id, because its module name is argument
    // 1 and not argument 0.
    if (messageId == kIncompatibleApi) {
      kind = LoadProblem::kModuleNotLoadable;
      name = ArgumentText(arguments, 1);
    } else if (messageId == kUnresolvedImports) {
      kind = LoadProblem::kUnresolvedImports;
    } else if (messageId >= 0xC000001E && messageId <= 0xC0000024) {
      kind = LoadProblem::kModuleNotLoadable;
      name = ArgumentText(arguments, 0);
    }
    result.problems.emplace_back(kind, 0, name.c_str(), text.c_str());
  }
  return kProgrammerSuccess;
}

// --- Loading -------------------------------------------------------------------

int IntelProgrammer::Load(DeviceConfig& target, bool eraseAppData, bool eraseAppArea, bool*, std::string*) {
  LoadRequest request;
  // These three sizes are required, and a target without them is refused before anything reaches
  // the device. The reserved sizes may be missing and then go out as kNone.
  if (!target.GetParameter(DeviceConfig::kAppSectors, &request.appSectors) ||
      !target.GetParameter(DeviceConfig::kFileSysSectors, &request.fileSysSectors) ||
      !target.GetParameter(DeviceConfig::kThunkSectors, &request.thunkSectors))
    return kProgrammerWrongRequest;
  request.reserved1K = Parameter(target, DeviceConfig::kReserved1K, kNone);
  request.reserved4K = Parameter(target, DeviceConfig::kReserved4K, kNone);
  ModuleList addModules, removeModules;
  // Unchanged modules stay in the list, unlike in AddLoadTasks, so the library gets the target's
  // full set.
  BuildLoadLists(target, &addModules, &removeModules, false);
  const LoadList add = ToLoadList(addModules, true);
  const LoadList remove = ToLoadList(removeModules, false);
  request.eraseAppData = eraseAppData;
  request.eraseAppArea = eraseAppArea;
  request.add = &add;
  // Erasing the whole application area makes a list of single removals needless.
  request.remove = eraseAppArea ? nullptr : &remove;
  const DeviceModule* os = target.GetOSModule().get();
  return LoadWithRetries(request, os ? os->GetPath() : nullptr);
}

// Repeats the load with the strategy the library's message asks for. Success, cancel, timeout and
// busy return at once; just kProgrammerFailed is looked at further. For example, kFragmented on
// attempt 1 turns the area erase on and reconnects, and the same answer on attempt 2 ends in
// failure.
int IntelProgrammer::LoadWithRetries(LoadRequest& request, const char* osPath) {
  ProgrammerClock& clock = signals_.Clock();
  for (int attempt = 1;; ++attempt) {
    uint32_t messageId = 0;
    int result = TryLoad(request, &messageId, false);
    if (result != kProgrammerFailed) return result;
    // A library that keeps asking for another strategy does not get one
    // for ever.
    if (attempt >= limits_.loadAttempts) return kProgrammerFailed;
    clock.Sleep(250);
    // Retries keep the add list, reserved sizes and thunk sectors, but drop the requested area
    // sizes, the data erase and the removal list.
    request.appSectors = 0;
    request.fileSysSectors = 0;
    request.eraseAppData = false;
    request.remove = nullptr;
    switch (messageId) {
      // The device already holds what was asked for, so this error id counts as success.
      case kAlreadyLoaded:
        return kProgrammerSuccess;
      case kRetryEraseApps1:
      case kRetryEraseApps4:
      case kFragmented:
        // The area was already being erased, so this strategy has nothing new to try.
        if (request.eraseAppArea) return kProgrammerFailed;
        request.eraseAppArea = true;
        LOG_PRINT(kLogTag, kLogWarning, "Load failed (0x%08x): retrying with the application area erased",
                  messageId);
        break;
      case kRetryOSFirst2:
      case kRetryOSFirst3: {
        if (!osPath) return kProgrammerFailed;  // no OS to load on its own
        result = Reconnect();
        if (result != kProgrammerSuccess) return result;
        // A copy carries the OS-only attempt, so `request` keeps its full add list for the next
        // round.
        LoadRequest osOnly = request;
        osOnly.eraseAppArea = true;
        const LoadList osList = {LoadListEntry{osPath, 0, 0}, LoadListEntry{nullptr, 0, 0}};
        osOnly.add = &osList;
        uint32_t osMessage = 0;
        result = TryLoad(osOnly, &osMessage, true);
        if (result != kProgrammerSuccess) return result;
        clock.Sleep(1000);
        // The OS-only load has just erased the area; the next round adds the modules without
        // erasing again.
        request.eraseAppArea = false;
        break;
      }
      case kRetryKeepApps:
        request.eraseAppArea = false;
        break;
      default:
        return kProgrammerFailed;
    }
    // Each further attempt starts on a fresh link.
    result = Reconnect();
    if (result != kProgrammerSuccess) return result;
  }
}

std::string IntelProgrammer::LastErrorText() const {
  // Returns a copy made under the lock, since a callback may replace the text at any moment.
  ScopedLock hold(*this);
  return lastError;
}

// Makes one attempt. When the library completes with an error, the result is kProgrammerFailed and
// *messageId holds its id; a cancel, a timeout or a load that couldn't start leaves it 0, which
// LoadWithRetries doesn't retry.
int IntelProgrammer::TryLoad(const LoadRequest& request, uint32_t* messageId, bool osOnly) {
  {
    ScopedLock hold(*this);
    // OnProgress reads this on its own to choose the caption for an OS-only load.
    loadingOSOnly_ = osOnly;
  }
  if (!BeginOperation(kLoading)) return kProgrammerBusy;
  LOG_PRINT(kLogTag, kLogDetail, "tryLoad()");
  LOG_PRINT(kLogTag, kLogDetail, "Add list:");
  for (const LoadListEntry* entry = request.add ? request.add->data() : nullptr; entry && entry->name; ++entry)
    LOG_PRINT(kLogTag, kLogDetail, "%s", entry->name);
  if (request.remove) {
    LOG_PRINT(kLogTag, kLogDetail, "Delete list:");
    for (const LoadListEntry* entry = request.remove->data(); entry->name; ++entry)
      LOG_PRINT(kLogTag, kLogDetail, "%s", entry->name);
  } else {
    LOG_PRINT(kLogTag, kLogDetail, "Delete list: NULL");
  }
  *messageId = 0;
  int result = kProgrammerFailed;
  const FlintmarkApi& api = Api();
  if (CanCallBack() && api.SetLoadOptions && api.Load) {
    // The erase flags and removal list aren't parameters of Load, so they have to be set before
    // it.
    api.SetLoadOptions(request.eraseAppData, request.eraseAppArea, request.remove ? request.remove->data() : nullptr);
    api.Load(request.add ? request.add->data() : nullptr, request.fileSysSectors, request.appSectors,
             request.reserved1K, request.reserved4K, request.thunkSectors, 1);
    result = WaitForCompletion(limits_.loadSeconds);
    if (result == kProgrammerSuccess) {
      ScopedLock hold(*this);
      *messageId = lastMessageId_;
      if (*messageId != 0) result = kProgrammerFailed;
    }
  }
  EndOperation();
  LOG_PRINT(kLogTag, kLogDetail, "tryLoad returns: 0x%08x (\"%s\")", *messageId, LastErrorText().c_str());
  return result;
}

// An erase is a load with nothing to add: both lists are null, the sizes are kNone, and the two
// flags say what goes. Unlike Load it makes a single attempt.
int IntelProgrammer::EraseDevice(bool eraseAppData, bool eraseAppArea) {
  if (!BeginOperation(kLoading)) return kProgrammerBusy;
  ReportProgressId(kTextErasingApplicationData, 0);
  int result = kProgrammerFailed;
  uint32_t messageId = 0;
  const FlintmarkApi& api = Api();
  if (CanCallBack() && api.SetLoadOptions && api.Load) {
    api.SetLoadOptions(eraseAppData, eraseAppArea, nullptr);
    api.Load(nullptr, kNone, kNone, kNone, kNone, kNone, 0);
    result = WaitForCompletion(limits_.loadSeconds);
    if (result == kProgrammerSuccess) {
      ScopedLock hold(*this);
      messageId = lastMessageId_;
      if (messageId != 0) result = kProgrammerFailed;
    }
  }
  EndOperation();
  {
    ScopedLock hold(*this);
    LOG_PRINT(kLogTag, kLogDetail, "EraseDevice returns: 0x%08x (\"%s\")", lastMessageId_, lastError.c_str());
  }
  return result;
}

// --- Library callbacks -----------------------------------------------------

void IntelProgrammer::OnStatus(bool connected) { connected_ = connected; }

// Id and text are stored before kDone is set, because the woken operation reads them straight
// away. Id 0 means success and clears the text of an earlier error.
void IntelProgrammer::Completed(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  std::string text;
  if (messageId != 0) GetIntelMessageText(&text, messageId, arguments, false);
  {
    ScopedLock hold(*this);
    lastMessageId_ = messageId;
    lastError = std::move(text);
  }
  signals_.Set(kDone);
}

// The four completion callbacks can share one path because the slot admits one operation at a
// time, so a completion needs no code to say whose it is.
void IntelProgrammer::OnLoadDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  Completed(messageId, arguments);
}
void IntelProgrammer::OnOpenDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  Completed(messageId, arguments);
}
void IntelProgrammer::OnConfigurationDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  Completed(messageId, arguments);
}
void IntelProgrammer::OnTouchDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  Completed(messageId, arguments);
}

void IntelProgrammer::OnProgress(uint32_t messageId, const FlintmarkMessageArgument* arguments, int overallPercent,
                                 int itemPercent) {
  bool osOnly = false;
  {
    ScopedLock hold(*this);
    // The tick is stored before the signal and even without a sink, because the wait's timeout
    // depends on it and not on the display.
    lastProgressTick_ = signals_.Clock().Tick();
    osOnly = loadingOSOnly_;
  }
  signals_.Set(kProgress);
  if (!sink) return;
  std::string text;
  GetIntelMessageText(&text, messageId, arguments, false);
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->totalSteps = 100;
  // These two ids and OS-only loads show two levels: overall 40 and item 75 give 40 of 100 with a
  // subtask at 75 of 100. For other messages the item's 75 is the main value and the library's
  // text the main message.
  if (messageId == 0x40000016 || messageId == 0x40000017 || osOnly) {
    LoadResourceString(osOnly ? kTextLoadingSystemSoftware : kTextLoadingApplicationModules, &progress->message);
    progress->currentStep = overallPercent;
    progress->currentSubTask = 1;
    progress->subTaskCurrentStep = itemPercent;
    progress->subTaskTotalSteps = 100;
    progress->subTaskMessage = std::move(text);
  } else {
    progress->currentStep = itemPercent;
    progress->message = std::move(text);
  }
  sink->OnProgress(std::move(progress));
}

// Called by the library while an operation waits. Without a sink, or with an empty answer, it
// returns null. The returned pointer refers to passwordAnswer_ and holds until the next question
// or until Connect wipes it.
const char* IntelProgrammer::GetPassword(int triesLeft) {
  // The user's typing must not end the wait.
  const int previous = SetWaitTimeout(0);
  std::string answer;
  if (sink) {
    const char* given = sink->OnPasswordRequired(PasswordRequest{0, ConnectParams::kSerial, 0, triesLeft});
    if (given) answer = given;
  }
  const char* result = nullptr;
  {
    ScopedLock hold(*this);
    platform::WipeString(passwordAnswer_);
    passwordAnswer_ = answer;
    if (!passwordAnswer_.empty()) result = passwordAnswer_.c_str();
  }
  // The local copy is wiped as well, so the password remains just in the member the library reads
  // from.
  platform::WipeString(answer);
  // Restoring the limit also signals progress, so the wait gets its full time again from here.
  SetWaitTimeout(previous);
  return result;
}

void IntelProgrammer::ReportProgressId(int stringId, int current) {
  if (sink) sink->OnProgressId(stringId, current, 100);
}
