/*
 * Serves a device through a licensee plug-in. Connect walks the loader's plug-ins and keeps the
 * first that claims the device, attaches and reports an identity; checking and loading then go
 * through that plug-in. SetDeviceIdentity fills in an identity without a plug-in, so the identity
 * getters answer while ReadConfiguration, CheckLoad and Load, which test plugin_, still refuse.
 * These operations take the object's lock, and the plug-in's listener calls do not.
 */
#include "programmers/builtin/BuiltInProgrammer.h"

#include "device_config/DeviceConfig.h"
#include "logging/clogger/CLogger.h"
#include "programmers/ProgrammerInstance.h"

namespace {
constexpr const char* kComponent = "BuiltInProgrammer";
// "Load JVM and system software"
constexpr int kLoadSystemSoftwareCaption = 6147;
}  // namespace

BuiltInProgrammer* BuiltInProgrammer::GetInstance() { return ProgrammerInstance<BuiltInProgrammer>::Get(nullptr); }

void BuiltInProgrammer::ReleaseInstance() { ProgrammerInstance<BuiltInProgrammer>::Release(); }

BuiltInProgrammer::BuiltInProgrammer() = default;

BuiltInProgrammer::BuiltInProgrammer(const char* baseFolder) : loader_(baseFolder) {}

// The plug-in object and OS module are dropped before the loader that supplied the plug-in is
// released.
BuiltInProgrammer::~BuiltInProgrammer() {
  ScopedLock hold(*this);
  Clear();
  loader_.Release();
}

// Callers hold the lock. Rewinding the loader makes the next Connect offer the device to the
// plug-ins from the first one again.
void BuiltInProgrammer::Clear() {
  state_ = kNotConnected;
  identity_ = BuiltInDeviceIdentity{};
  osModule_.reset();
  plugin_ = 0;
  loader_.Rewind();
}

int BuiltInProgrammer::Connect(ConnectParams params, int) {
  ScopedLock hold(*this);
  Clear();
  while (loader_.HasMore()) {
    PluginObject object = loader_.Next();
    LicenseePlugin* plugin = loader_.Plugin();
    // An entry that gives no object or no plug-in is skipped, so it does not end the search.
    if (!object || !plugin) continue;
    plugin->SetLogComponent(kComponent);
    bool claims = false;
    if (plugin->ClaimsDevice(object, params.deviceGuid.c_str(), &claims) != PluginCall::kOk || !claims) continue;
    // The identity is read into a local, so a plug-in that fails here leaves identity_ as Clear
    // set it.
    BuiltInDeviceIdentity identity{};
    if (plugin->Attach(object, this) != PluginCall::kOk || plugin->GetIdentity(object, &identity) != PluginCall::kOk) {
      // A plug-in that faults while taking the device is passed over.
      continue;
    }
    // Returning from inside the loop leaves the loader on this plug-in. Later calls pair plugin_
    // with loader_.Plugin(), so the loader must not advance while connected.
    plugin_ = object;
    identity_ = identity;
    // osModule_ is set even when the plug-in reports no OS version; AddLoadTasks therefore tests
    // IsValid as well as the pointer.
    if (identity_.hasOSVersion)
      osModule_ = std::make_shared<BuiltInModule>(
          identity_.hardwareId, ModuleVersion::FromDwords(identity_.osVersionLow, identity_.osVersionHigh, 4));
    else
      osModule_ = std::make_shared<BuiltInModule>();
    state_ = kConnected;
    return kProgrammerSuccess;
  }
  return kProgrammerNotConnected;
}

int BuiltInProgrammer::Disconnect() {
  ScopedLock hold(*this);
  if (!plugin_ || !loader_.Plugin()) return kProgrammerNotConnected;
  loader_.Plugin()->Detach(plugin_, this);
  return kProgrammerSuccess;
}

int BuiltInProgrammer::ReadConfiguration() {
  ScopedLock hold(*this);
  return plugin_ ? kProgrammerSuccess : kProgrammerNotConnected;
}

int BuiltInProgrammer::GetHardwareID(uint32_t* hardwareId) {
  ScopedLock hold(*this);
  // An identity given through SetDeviceIdentity is enough here; no plug-in is needed.
  if (state_ == kNotConnected) return kProgrammerNotConnected;
  if (hardwareId) *hardwareId = identity_.hardwareId;
  return kProgrammerSuccess;
}

int BuiltInProgrammer::GetVendorID(uint32_t* vendorId) {
  ScopedLock hold(*this);
  if (state_ == kNotConnected) return kProgrammerNotConnected;
  if (vendorId) *vendorId = identity_.vendorId;
  return kProgrammerSuccess;
}

int BuiltInProgrammer::GetDeviceConfig(DeviceConfig& config) {
  ScopedLock hold(*this);
  if (state_ == kNotConnected) return kProgrammerNotConnected;
  config.SetOSModule(osModule_);
  config.SetParameter(DeviceConfig::kUnusedSectors, 0);
  config.SetParameter(DeviceConfig::kBytesPerSector, 0x10000);
  config.SetParameter(DeviceConfig::kAppSectors, 0);
  config.SetParameter(DeviceConfig::kNetworkFrequencies, 7);
  config.SetParameter(DeviceConfig::kPhysicalFlashSizeKB, identity_.physicalFlashKB);
  config.SetParameter(DeviceConfig::kFlashSizeKB, identity_.flashKB);
  return kProgrammerSuccess;
}

// The scan goes on after a match so that duplicates are noticed: with two built-in modules the
// count is 2 and the result is null, not the last one found. The pointer returned still belongs to
// the target configuration.
DeviceModule* BuiltInProgrammer::TargetOSModule(const DeviceConfig& target) const {
  DeviceModule* found = nullptr;
  int count = 0;
  for (const DeviceConfig::ModulePtr& module : target.GetModules()) {
    if (module && module->GetType() == DeviceModule::kBuiltIn) {
      found = module.get();
      ++count;
    }
  }
  if (count == 1) return found;
  LOG_PRINT(kComponent, 1, "internal configuration assertion failure: invalid OS module count (%d) in package", count);
  return nullptr;
}

// An unsuitable OS image is not an error code: it is added to the result's problems and the call
// still succeeds. Callers must look at both.
int BuiltInProgrammer::CheckLoad(DeviceConfig& target, LoadCheckResult& result, bool, bool) {
  ScopedLock hold(*this);
  if (!plugin_ || !loader_.Plugin()) return kProgrammerNothingToLoad;
  DeviceModule* module = TargetOSModule(target);
  if (!module || !*module->GetPath()) return kProgrammerNothingToLoad;
  bool suits = false;
  // A failed check call counts as an unsuitable image, whatever it left in the flag.
  if (loader_.Plugin()->CheckOSImage(plugin_, module->GetPath(), &suits) != PluginCall::kOk) suits = false;
  if (!suits) {
    const char* name = *module->GetName() ? module->GetName() : module->GetPath();
    result.problems.emplace_back(LoadProblem::kSystemSoftwareMismatch, 0, name, nullptr);
  }
  return kProgrammerSuccess;
}

int BuiltInProgrammer::AddLoadTasks(DeviceConfig& target, bool eraseAppData, bool eraseAppArea, LoaderTaskList& tasks,
                                    std::vector<DeviceModule*>*) {
  ScopedLock hold(*this);
  if (!eraseAppData && !eraseAppArea && osModule_ && osModule_->IsValid()) {
    DeviceModule* module = TargetOSModule(target);
    if (!module) return kProgrammerNothingToLoad;
    const int order = osModule_->GetVersion().Compare(module->GetVersion());
    if (order == ModuleVersion::kEqual || order == ModuleVersion::kNewer) return kProgrammerSuccess;
  }
  tasks.push_back(LoaderTask{kTaskLoadDeviceApplications, kLoadSystemSoftwareCaption});
  return kProgrammerSuccess;
}

int BuiltInProgrammer::Load(DeviceConfig& target, bool, bool, bool*, std::string*) {
  ScopedLock hold(*this);
  if (!plugin_ || !loader_.Plugin()) return kProgrammerNothingToLoad;
  DeviceModule* module = TargetOSModule(target);
  if (!module) return kProgrammerNothingToLoad;
  // What the plug-in does is not checked; only a fault in it fails the load.
  if (loader_.Plugin()->LoadOS(plugin_, module->GetPath()) != PluginCall::kOk) return kProgrammerFailed;
  return kProgrammerSuccess;
}

// Clear runs first, so a plug-in connected before is forgotten and its identity is not mixed with
// the new one.
void BuiltInProgrammer::SetDeviceIdentity(uint32_t hardwareId, uint32_t vendorId, const ModuleVersion& osVersion) {
  ScopedLock hold(*this);
  Clear();
  identity_.hardwareId = hardwareId;
  identity_.vendorId = vendorId;
  // No flash sizes are passed in, so both get a fixed 0x2000000 KB, which is 32 GB.
  identity_.physicalFlashKB = 0x2000000;
  identity_.flashKB = 0x2000000;
  osModule_ = std::make_shared<BuiltInModule>(hardwareId, osVersion);
  state_ = kIdentitySet;
}

// The listener calls come from the plug-in's threads while the engine's
// thread may hold the lock in Load: they take no lock.
bool BuiltInProgrammer::OnProgress(const char* text, int current, int total) {
  // Copying the pointer makes the null test and the call use the same sink. Without a sink the
  // answer is true.
  DeviceProgrammerSink* target = sink;
  return target ? target->OnProgressText(text, current, total) : true;
}

const char* BuiltInProgrammer::OnPasswordRequired(int maximumAttempts, int attemptsLeft) {
  DeviceProgrammerSink* target = sink;
  // Null tells the plug-in that there is no password to give.
  if (!target) return nullptr;
  PasswordRequest request;
  request.pin = 0;
  request.kind = 0;
  request.maximumAttempts = maximumAttempts;
  request.attemptsLeft = attemptsLeft;
  return target->OnPasswordRequired(request);
}
