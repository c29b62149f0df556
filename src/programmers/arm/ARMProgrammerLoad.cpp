// The load side of the ARM programmer: the OS module of a target, its
// checks against the connected bootrom, the task it adds and the write,
// and the console operations that erase or dump a device.
#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "LoaderVersion.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/images/signed/SignedFileImage.h"
#include "cfp/model/CFP.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/transport/USBDriver.h"
#include "cfp/vandrel/loader/Vandrel.h"
#include "device_config/DeviceConfig.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"
#include "programmers/EngineFactory.h"
#include "programmers/UsbEnumLockSeam.h"
#include "programmers/arm/ARMProgrammer.h"
#include "programmers/arm/ARMWatchdog.h"

namespace {

// Plans, checks and performs the OS load, and runs the console operations. CheckLoad, AddLoadTasks
// and Load each find the module through FindOSModule; the last two also share the
// DeviceOSIsCurrent test, so that plan and write agree on when nothing needs loading. Load works
// on the connected engine_, whereas the console operations build a transport and engine of their
// own on a worker thread and tear them down before returning.
constexpr const char* kLogTag = "ARMProgrammer";
constexpr int kLogError = 1;
constexpr int kLogNotable = 10;
constexpr int kLogTrace = 20;

constexpr uint32_t kEnumLockWaitMs = 180000;
constexpr uint32_t kEnumLockReleaseMs = 2000;

constexpr int kTunnelTimeoutMs = 10000;
constexpr int kRadioBootTimeoutMs = 14000;
constexpr uint32_t kRadioLinkSpeed = 19200;

// Engine codes that CheckLoad raises itself, to get their message text from GetErrorText.
constexpr int kCodeNotSigned = 27;
constexpr int kCodeSignatureInvalid = 28;
// The action log keeps 49 characters of a suffix.
constexpr size_t kSuffixCapacity = 50;

// One key of either kind is enough; CheckLoad verifies signatures only when this holds.
bool KeysProvisioned() {
  const QOR_CFP::ImageKeySet keys = QOR_CFP::ImageKeyProvider::GetKeySet("default");
  return !keys.rsaModulus.empty() || !keys.ec521Sha256Point.empty() || !keys.ec521Sha512Point.empty();
}

// This program's four version numbers: those of the program file `Loader`
// beside the running program, else the build's own.
void ProgramVersion(int parts[4]) {
  uint16_t v[4] = {};
  bool debug = false;
  const std::string program = PathJoin(GetProgramFolder(), "Loader");
  if (GetFileVersion(program.c_str(), &v[0], &v[1], &v[2], &v[3], &debug)) {
    for (int i = 0; i < 4; ++i) parts[i] = v[i];
    return;
  }
  parts[0] = LOADER_VERSION_MAJOR;
  parts[1] = LOADER_VERSION_MINOR;
  parts[2] = LOADER_VERSION_PATCH;
  parts[3] = LOADER_VERSION_TWEAK;
}

std::string ActionLogSuffix(const int version[4], const char* what) {
  char text[kSuffixCapacity] = {};
  std::snprintf(text, sizeof text, "Sorvane v%d.%d.%d.%d: %s", version[0], version[1], version[2], version[3], what);
  return text;
}

}  // namespace

// Returns the target's single ARM module. An unnamed ghost module ends the search with null and no
// log line, while zero or several ARM modules are logged as an error.
ARMModule* ARMProgrammer::FindOSModule(DeviceConfig& target) {
  DeviceModule* found = nullptr;
  int count = 0;
  bool emptyGhost = false;
  auto consider = [&](const DeviceConfig::ModulePtr& module) {
    if (!module || emptyGhost) return;
    if (module->GetType() == DeviceModule::kGhost && module->GetName()[0] == '\0') {
      emptyGhost = true;
      return;
    }
    // The OS module may also stand in the module list; comparing with the last one found keeps it
    // from counting twice. A target with A as OS module and A first in its list gives 1, one with
    // A and B gives 2 and fails.
    if (module->GetType() == DeviceModule::kArm && module.get() != found) {
      ++count;
      found = module.get();
    }
  };
  consider(target.GetOSModule());
  for (const DeviceConfig::ModulePtr& module : target.GetModules()) consider(module);
  if (emptyGhost) return nullptr;
  if (count != 1) {
    LOG_PRINT(kLogTag, kLogError, "internal configuration assertion failure: invalid OS module count (%d) in package",
              count);
    return nullptr;
  }
  return dynamic_cast<ARMModule*>(found);
}

bool ARMProgrammer::DeviceOSIsCurrent(const ARMModule& packageOS) {
  ScopedLock hold(*this);
  // An invalid deviceOS_ counts as not current, so an unknown device OS leads to a load.
  return deviceOS_->IsValid() && !packageOS.IsNewerOrDifferent(*deviceOS_);
}

// Mismatches do not fail the call: they are gathered in result.problems, several if need be, and
// the return is still success. Error returns mean only that there was nothing to check or no
// connection.
int ARMProgrammer::CheckLoad(DeviceConfig& target, LoadCheckResult& result, bool, bool) {
  ARMModule* os = FindOSModule(target);
  if (!os) return kProgrammerNothingToLoad;
  // A deferred image is read here, before the lock is taken. AddLoadTasks and Load do not do this
  // and treat an image that is not loaded as nothing to load.
  if (os->IsFileDeferred() && !os->LoadOwnImage(true)) return kProgrammerNothingToLoad;
  QOR_CFP::PlantFileImage* set = os->GetImageSet();
  if (!set || !os->IsImageLoaded()) return kProgrammerNothingToLoad;
  ScopedLock hold(*this);
  if (!connected_ || !engine_) return kProgrammerNotConnected;
  const QOR_CFP::Bootrom* bootrom = engine_->GetBootrom();
  const QOR_CFP::MemoryMap* map = engine_->GetMemoryMap();
  // The set owns its OS image; the signature check keeps its findings there.
  auto& image = const_cast<QOR_CFP::OSFileImage&>(set->GetOSImage());
  auto problem = [&](int code) {
    result.problems.emplace_back(LoadProblem::kSystemSoftwareMismatch, 0, os->GetName(),
                                 GetErrorText(code, true).c_str());
  };
  if (int code = image.GetOS().CheckMetricsVersion()) problem(code);
  if (int code = bootrom->CheckOS(&image.GetOS(), map ? &map->GetTable() : nullptr, false, this)) problem(code);
  if (bootrom->IsSecure()) {
    // Only a secure bootrom asks for a signature. A missing one gives code 27; a present one is
    // verified if keys exist, giving 28 on failure, and otherwise only logged.
    if (!image.HasSignature(QOR_CFP::Any)) {
      problem(kCodeNotSigned);
    } else if (KeysProvisioned()) {
      if (image.VerifySignature(QOR_CFP::Any, false) != 0) problem(kCodeSignatureInvalid);
    } else {
      LOG_PRINT(kLogTag, kLogNotable, "No image keys provisioned: the OS signature was checked for presence only");
    }
  }
  return kProgrammerSuccess;
}

int ARMProgrammer::AddLoadTasks(DeviceConfig& target, bool, bool eraseAppArea, LoaderTaskList& tasks,
                                std::vector<DeviceModule*>* modules) {
  // Erasing the app area forces the task whatever OS the device holds, and then `modules` is not
  // filled.
  if (eraseAppArea) {
    tasks.push_back(LoaderTask{kTaskLoadSystemSoftware, 0});
    return kProgrammerSuccess;
  }
  ARMModule* os = FindOSModule(target);
  if (!os || !os->IsImageLoaded()) return kProgrammerNothingToLoad;
  // Success with no task added means the device is already up to date.
  if (DeviceOSIsCurrent(*os)) return kProgrammerSuccess;
  tasks.push_back(LoaderTask{kTaskLoadSystemSoftware, 0});
  if (modules) modules->push_back(os);
  return kProgrammerSuccess;
}

int ARMProgrammer::Load(DeviceConfig& target, bool, bool eraseAppArea, bool* connectionLost, std::string* hint) {
  ARMModule* os = FindOSModule(target);
  if (!os || !os->IsImageLoaded() || !os->GetImageSet()) return kProgrammerNothingToLoad;
  // Nothing to write: the device is not touched at all.
  if (!eraseAppArea && DeviceOSIsCurrent(*os)) return kProgrammerSuccess;
  QOR_CFP::CFP* engine = nullptr;
  {
    // The engine lives until Disconnect, which the engine's own thread calls.
    ScopedLock hold(*this);
    if (!connected_ || !engine_) return kProgrammerNotConnected;
    // The lock covers only this fetch; the long engine calls below run without it, so other
    // methods that need the lock are not held up by the write.
    engine = engine_.get();
  }

  // The battery is checked only for a module carrying a Vandrel image. Failing to open the tunnel
  // or read the voltage skips the check and the load goes on.
  QOR_CFP::Vandrel* radio = os->CarriesVandrelImage() ? engine->GetVandrel() : nullptr;
  if (radio) {
    if (int code = radio->ConnectTunnel(kTunnelTimeoutMs, kRadioBootTimeoutMs, kRadioLinkSpeed, true); code != 0) {
      LOG_PRINT(kLogTag, kLogNotable, "Skip battery check as the radio tunnel could not be opened. CFP error: %u.",
                static_cast<unsigned>(code));
    } else {
      uint32_t millivolts = 0;
      if (int code = radio->GetVoltage(&millivolts); code != 0) {
        LOG_PRINT(kLogTag, kLogNotable, "Skip battery check as query for battery level failed. CFP error: %u.",
                  static_cast<unsigned>(code));
      } else {
        LOG_PRINT(kLogTag, kLogTrace, "Battery level: %u mV.", millivolts);
        const int judged = QOR_CFP::Vandrel::CheckVoltage(millivolts);
        if (!CheckResult(judged)) {
          LOG_PRINT(kLogTag, kLogError, "Insufficient battery level for Vandrel loading. CFP error: %u",
                    static_cast<unsigned>(judged));
          // The one battery outcome that stops the load. It comes before the wipe and the write,
          // and leaves connectionLost and hint untouched.
          return kProgrammerBatteryLow;
        }
      }
    }
  }

  int version[4] = {};
  ProgramVersion(version);
  engine->WriteActionLog("DTM connection type: PC");
  auto failed = [&](int code) {
    const bool lost = IsConnectionError(code, hint);
    if (connectionLost) *connectionLost = lost;
    return kProgrammerFailed;
  };
  if (eraseAppArea) {
    // The suffix is set anew before each step, so the device's action log tells the wipe from the
    // load. A failed wipe returns before the image is written.
    engine->SetActionLogSuffix(ActionLogSuffix(version, "wipe apps and os").c_str());
    if (int code = engine->WipeDevice(true); !CheckResult(code)) return failed(code);
  }
  engine->SetActionLogSuffix(ActionLogSuffix(version, "load os file").c_str());
  if (int code = engine->LoadFlashImage(os->GetImageSet(), true, false); !CheckResult(code)) return failed(code);
  return kProgrammerSuccess;
}

// --- Console operations ---------------------------------------------------------

int ARMProgrammer::NukeDevice(ConnectParams params) { return RunConsoleOperation(params, nullptr); }

int ARMProgrammer::SaveFileSystem(ConnectParams params, const std::string& path) {
  return RunConsoleOperation(params, &path);
}

// A null dumpPath selects the erase, a path selects the dump. The worker captures locals by
// reference, which holds because join comes before the return; a thread that cannot be started
// ends as kProgrammerFailed.
int ARMProgrammer::RunConsoleOperation(const ConnectParams& params, const std::string* dumpPath) {
  int result = kProgrammerFailed;
  try {
    std::thread worker([&] {
      // COM is initialised per thread, so the worker needs its own call. ConsoleSteps has
      // destroyed its transport and engine by the time CoUninitialize runs.
      win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
      result = ConsoleSteps(params, dumpPath);
      WipePasswords();
      win::CoUninitialize();
    });
    worker.join();
  } catch (const std::system_error&) {
    return kProgrammerFailed;
  }
  return result;
}

int ARMProgrammer::ConsoleSteps(const ConnectParams& params, const std::string* dumpPath) {
  if (params.kind != ConnectParams::kUsb) return dumpPath ? kProgrammerWrongRequest : kProgrammerFailed;
  ProgrammerUsbEnumLock().Lock(kEnumLockWaitMs);
  // Unlocks on every return path. Being declared before transport and engine, it is destroyed
  // after them, so the enumeration lock is still held while they go away.
  struct Release {
    ~Release() { ProgrammerUsbEnumLock().Unlock(kEnumLockReleaseMs); }
  } release;
  BeginAttempt(params);
  EngineFactory& factory = EngineFactory::Current();
  std::unique_ptr<QOR_CFP::USBDriver> transport = factory.CreateUSBDriver(this);
  if (!transport) {
    LOG_PRINT(kLogTag, kLogError, "Unable to acquire USB interface");
    return kProgrammerFailed;
  }
  if (!CheckResult(transport->Open(u"GUID", params.deviceGuid.c_str(), params.deviceGuid.c_str())))
    return kProgrammerFailed;
  std::unique_ptr<QOR_CFP::CFP> engine = factory.CreateCFP(transport.get(), this, 0, nullptr, 0);
  if (!engine) {
    LOG_PRINT(kLogTag, kLogError, "Unable to create the cfp engine");
    transport->Close();
    return kProgrammerFailed;
  }
  uint32_t watchdogMs = 0;
  {
    ScopedLock hold(*this);
    // Copied under the lock: a later SetConsoleWatchdogMs affects the next operation, not this
    // one.
    watchdogMs = consoleWatchdogMs_;
  }
  // The watchdog's callback uses this raw pointer, so the watchdog's scope must close before
  // engine.reset() below.
  QOR_CFP::CFP* running = engine.get();
  bool ok = false;
  {
    // The bootrom step waits on the device; the watchdog bounds it.
    ARMWatchdog watchdog(*clock_, watchdogMs, [running] { running->Abort(); });
    ok = CheckResult(dumpPath ? running->SelectDefaultRamImage(-1, -1, false, false) : running->NukeDevice());
  }
  // The dump needs the RAM image selected above. It runs after the watchdog's scope has ended, so
  // watchdogMs does not limit it.
  if (ok && dumpPath) {
    auto image = std::make_unique<QOR_CFP::FileSystemImage>();
    image->SetEncrypted(true);
    // The file is written only if the whole dump succeeded.
    ok = CheckResult(running->DumpFileSystem(image.get(), false)) &&
         CheckResult(image->SaveDumpFile(dumpPath->c_str()));
  }
  // Reached on success and failure alike. The engine was built on the transport, so it is
  // disconnected and destroyed before the transport closes.
  running->Disconnect();
  engine.reset();
  transport->Close();
  return ok ? kProgrammerSuccess : kProgrammerFailed;
}
