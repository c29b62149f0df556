/*
 * Updates the software of a device's radio modem over USB. Connect stacks an engine and a radio
 * link on the USB transport and opens a tunnel to the radio; ReadConfiguration then records the
 * radio's version, against which IsUpdateNeeded and CheckLoad judge a package, and Load sends the
 * image. Link results pass through CheckResult, which keeps the error text for the caller. The
 * object's lock guards the connection state, the link pointers, the version and the passwords, but
 * is not held while the tunnel opens or an image loads. The link calls back for progress,
 * passwords and logging.
 */
#include "programmers/radio/VandrelProgrammer.h"

#include <cstring>

#include "cfp/engine/RadioModemLink.h"
#include "cfp/model/CFP.h"
#include "cfp/transport/USBDriver.h"
#include "device_config/DeviceConfig.h"
#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "programmers/EngineFactory.h"
#include "programmers/ProgrammerInstance.h"
#include "programmers/modules/RadioCarrier.h"

namespace {

constexpr const char* kLogTag = "VandrelProgrammer";
constexpr int kLogError = 1;

constexpr uint32_t kTypeFilterRadio = 8;
constexpr int kTunnelTimeoutMs = 10000;
constexpr int kBootTimeoutMs = 14000;
constexpr int kLinkSpeed = 19200;

constexpr int kTextUnspecified = 6257;
constexpr int kTextNotSupportedBySystemSoftware = 6248;
constexpr int kTextCannotBeUpdated = 6250;
// The oldest device radio software this program can update.
constexpr uint32_t kOldestUpdatableRadio = 0x004B0011;  // 0.75.0.17

struct CaptionRow {
  int stage;
  int stringId;
};
// The string ids do not follow the stages in order: stage 4 has 6246 and stage 5 has 6245. They
// cannot be computed from the stage.
constexpr CaptionRow kCaptions[] = {{1, 6242}, {2, 6243}, {3, 6244}, {4, 6246}, {5, 6245}, {6, 6247}};

// Both ends of the range are included; a row for a single code repeats it.
struct ErrorRow {
  int first;
  int last;
  int stringId;
};
// Searched from the top.
constexpr ErrorRow kErrors[] = {
    {8, 8, 6173},   {9, 9, 6173},   {10, 10, 6173}, {11, 11, 6173}, {33, 33, 6249}, {35, 35, 6249},
    {36, 36, 6249}, {37, 37, 6249}, {38, 38, 6249}, {39, 39, 6249}, {40, 40, 6249}, {41, 41, 6249},
    {42, 42, 6249}, {14, 14, 6249}, {34, 34, 6268}, {15, 15, 6268}, {56, 56, 6268}, {16, 16, 6175},
    {17, 17, 6175}, {18, 18, 6175}, {19, 19, 6175}, {20, 20, 6175}, {24, 24, 6179},
};

// Code 33 gives 6249; code 21 is in no row and gives the unspecified text, 6257.
int ErrorTextId(int code) {
  for (const ErrorRow& row : kErrors)
    if (code >= row.first && code <= row.last) return row.stringId;
  return kTextUnspecified;
}

std::string Text(int stringId) {
  std::string text;
  LoadResourceString(static_cast<UINT>(stringId), &text);
  return text;
}

uint32_t Packed(const ModuleVersion& version) {
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) packed = (packed << 8) | (i < version.PartCount() ? (version.Part(i) & 0xFFu) : 0u);
  return packed;
}

// The single module of a type in the target (its OS module counted), or
// null when there is none or more than one.
DeviceModule* SingleModule(const DeviceConfig& target, int type) {
  DeviceModule* found = nullptr;
  int count = 0;
  auto consider = [&](const DeviceConfig::ModulePtr& module) {
    if (module && module->GetType() == type) {
      // The OS module may also stand in the module list; the same object met again right away is
      // not counted twice. Two different modules of the type make the count 2 and the result null.
      if (module.get() != found) ++count;
      found = module.get();
    }
  };
  consider(target.GetOSModule());
  for (const DeviceConfig::ModulePtr& module : target.GetModules()) consider(module);
  return count == 1 ? found : nullptr;
}

// A null module gives a null carrier, so the result of SingleModule can be passed in unchecked.
const RadioCarrier* Carrier(DeviceModule* armModule) { return dynamic_cast<const RadioCarrier*>(armModule); }

bool CarriesRadio(DeviceModule* armModule) {
  const RadioCarrier* carrier = Carrier(armModule);
  return carrier && carrier->CarriesVandrelImage();
}

}  // namespace

VandrelProgrammer* VandrelProgrammer::GetInstance(int* result) {
  return ProgrammerInstance<VandrelProgrammer>::Get(result);
}

void VandrelProgrammer::ReleaseInstance() { ProgrammerInstance<VandrelProgrammer>::Release(); }

// The device-side module exists from the start, so the version comparisons need no null test;
// versionKnown_ tells whether it holds a real reading.
VandrelProgrammer::VandrelProgrammer() : deviceRadio_(std::make_shared<VandrelModule>()) {}

VandrelProgrammer::~VandrelProgrammer() {
  Disconnect();
  platform::WipeString(presetPassword_);
  platform::WipeString(passwordAnswer_);
}

bool VandrelProgrammer::IsConnected() const {
  ScopedLock hold(*this);
  return connected_;
}

// Success leaves lastError alone, so an earlier message stays until the next failure replaces it.
bool VandrelProgrammer::CheckResult(int code) {
  if (code == 0) return true;
  const std::string text = Text(ErrorTextId(code));
  {
    ScopedLock hold(*this);
    lastError = text + FormatErrorSuffix(ErrorSuffixStyle::Radio, static_cast<uint32_t>(code));
  }
  LOG_PRINT(kLogTag, kLogError, "Operation failed (0x%X): %s", code, text.c_str());
  return false;
}

void VandrelProgrammer::ReleaseLink() {
  std::unique_ptr<QOR_CFP::RadioModemLink> radio;
  std::unique_ptr<QOR_CFP::CFP> engine;
  std::unique_ptr<QOR_CFP::USBDriver> transport;
  {
    // Cancel reads the loader under the lock.
    ScopedLock hold(*this);
    radio = std::move(radioLoader_);
    engine = std::move(engine_);
    transport = std::move(transport_);
  }
  // Users go before what they use: the radio link says goodbye while the transport is still open,
  // and the objects are then destroyed in the reverse of the order they were built. This runs
  // outside the lock because closing may take time.
  if (radio) radio->Disconnect();
  if (transport) transport->Close();
  radio.reset();
  engine.reset();
  transport.reset();
}

int VandrelProgrammer::Connect(ConnectParams params, int) {
  if (params.kind != ConnectParams::kUsb) return kProgrammerFailed;
  // One connection at a time; the one there stays as it is.
  if (IsConnected()) return kProgrammerFailed;
  {
    ScopedLock hold(*this);
    // Kept for GetPassword, which puts the PIN and the connection kind into its request.
    lastParams_ = params;
    platform::WipeString(presetPassword_);
    presetPassword_ = params.password;
  }
  EngineFactory& factory = EngineFactory::Current();
  int result = kProgrammerFailed;
  std::unique_ptr<QOR_CFP::USBDriver> transport = factory.CreateUSBDriver(this);
  if (!transport) {
    LOG_PRINT(kLogTag, kLogError, "Unable to acquire USB interface");
  } else if (int code = transport->Open(u"GUID", params.deviceGuid.c_str(), params.deviceGuid.c_str());
             code != 0) {
    LOG_PRINT(kLogTag, kLogError, "Unable to open USB driver, result code 0x%X", code);
  } else {
    std::unique_ptr<QOR_CFP::CFP> engine = factory.CreateCFP(transport.get(), this, kTypeFilterRadio, nullptr, 0);
    // The radio speaks on its own channel: an engine that never leaves
    // idle could not take the loader's action-log entry.
    std::unique_ptr<QOR_CFP::RadioModemLink> radio =
        engine ? factory.CreateRadioLink(nullptr, transport.get(), this, false) : nullptr;
    if (engine && !radio) LOG_PRINT(kLogTag, kLogError, "Failed to create Vandrel loader instance");
    if (radio) {
      {
        ScopedLock hold(*this);
        // Ownership moves to the members before the tunnel opens. That leaves the local transport
        // null, so the Close further down applies only when the engine or the link could not be
        // created.
        transport_ = std::move(transport);
        engine_ = std::move(engine);
        radioLoader_ = std::move(radio);
      }
      // Called without the lock, since opening the tunnel may ask for a password and wait for the
      // answer.
      if (CheckResult(radioLoader_->ConnectTunnel(kTunnelTimeoutMs, kBootTimeoutMs, kLinkSpeed, true))) {
        ScopedLock hold(*this);
        // Set only once the tunnel stands; until then Cancel and ReadConfiguration leave the link
        // alone.
        connected_ = true;
        result = kProgrammerSuccess;
      } else {
        // Disconnect returns early while connected_ is false, so a failed attempt has to take down
        // its own link here.
        ReleaseLink();
      }
    }
    if (transport) transport->Close();
  }
  {
    // The passwords live no longer than the attempt.
    ScopedLock hold(*this);
    platform::WipeString(presetPassword_);
    platform::WipeString(passwordAnswer_);
  }
  return result;
}

int VandrelProgrammer::Disconnect() {
  {
    ScopedLock hold(*this);
    if (!connected_) return kProgrammerNotConnected;
    // Cleared before the link is taken down, so a second Disconnect finds nothing to do. The
    // version is forgotten too, and GetDeviceConfig fails until the next ReadConfiguration.
    connected_ = false;
    versionKnown_ = false;
  }
  ReleaseLink();
  return kProgrammerSuccess;
}

void VandrelProgrammer::Cancel() {
  ScopedLock hold(*this);
  // Holding the lock during Abort keeps ReleaseLink from taking the loader away in the middle of
  // the call.
  if (connected_ && radioLoader_) radioLoader_->Abort();
}

int VandrelProgrammer::ReadConfiguration() {
  if (!IsConnected()) return kProgrammerNotConnected;
  bool lastLoad = false;
  uint32_t version = 0;
  // The version is asked for only when the radio reports a valid load. Otherwise, or when a query
  // fails, it stays 0 and the reading still counts as a success.
  if (CheckResult(radioLoader_->GetLoadState(&lastLoad)) && lastLoad) {
    if (CheckResult(radioLoader_->GetVersion(&version)))
      LOG_PRINT(kLogTag, kLogError, "Vandrel version: v%d.%d.%d.%d", static_cast<int>(version >> 24),
                static_cast<int>((version >> 16) & 0xFF), static_cast<int>((version >> 8) & 0xFF),
                static_cast<int>(version & 0xFF));
    else
      version = 0;
  } else {
    LOG_PRINT(kLogTag, kLogError, "No valid Vandrel load identified (bLastLoad=%d)", lastLoad ? 1 : 0);
  }
  SetVersionFromJVM(version);
  return kProgrammerSuccess;
}

// Stores the version in two forms: the module for comparing and handing out, the packed number so
// that CheckLoad can tell 0, no valid load, from a real version.
void VandrelProgrammer::SetVersionFromJVM(uint32_t packedVersion) {
  ScopedLock hold(*this);
  deviceRadio_->SetDeviceVersion(packedVersion);
  deviceRadioPacked_ = packedVersion;
  versionKnown_ = true;
}

int VandrelProgrammer::GetHardwareID(uint32_t*) { return kProgrammerSuccess; }

int VandrelProgrammer::GetDeviceConfig(DeviceConfig& config) {
  ScopedLock hold(*this);
  if (!versionKnown_) return kProgrammerFailed;
  config.AddModule(deviceRadio_);
  return kProgrammerSuccess;
}

bool VandrelProgrammer::IsUpdateNeeded(DeviceConfig& target) {
  // When the system software brings its own radio image, a separate radio update is not needed.
  if (CarriesRadio(SingleModule(target, DeviceModule::kArm))) return false;
  DeviceModule* radio = SingleModule(target, DeviceModule::kVandrel);
  ScopedLock hold(*this);
  // Any difference counts, so an older package version asks for an update as much as a newer one,
  // and so do versions that cannot be compared.
  return radio && radio->GetVersion().Compare(deviceRadio_->GetVersion()) != ModuleVersion::kEqual;
}

int VandrelProgrammer::CheckLoad(DeviceConfig& target, LoadCheckResult& result, bool, bool) {
  uint32_t hardwareId = 0;
  // Only the low byte of the hardware id is tested; a target without the id has nothing to load.
  if (!target.GetParameter(DeviceConfig::kHardwareID, &hardwareId) || (hardwareId & 0xFF) != 5)
    return kProgrammerNothingToLoad;
  DeviceModule* arm = SingleModule(target, DeviceModule::kArm);
  if (!arm) return kProgrammerNothingToLoad;
  // The radio image comes inside the system software here, so the version tests on a separate
  // radio module do not apply.
  if (CarriesRadio(arm)) return kProgrammerSuccess;
  DeviceModule* radio = SingleModule(target, DeviceModule::kVandrel);
  if (!radio) return kProgrammerNothingToLoad;
  uint32_t devicePacked = 0;
  ModuleVersion deviceVersion;
  {
    ScopedLock hold(*this);
    devicePacked = deviceRadioPacked_;
    deviceVersion = deviceRadio_->GetVersion();
  }
  // A packed version of 0 means no valid load was read, so there is no old software to hold
  // against the limit.
  if (devicePacked != 0) {
    const int compared = deviceVersion.Compare(ModuleVersion::FromPacked(kOldestUpdatableRadio, 4));
    if (compared == ModuleVersion::kOlder || compared == ModuleVersion::kNotComparable) {
      result.problems.emplace_back(LoadProblem::kRadioNotUpdatable, 0, nullptr, Text(kTextCannotBeUpdated).c_str());
      return kProgrammerNothingToLoad;
    }
  }
  const RadioCarrier* carrier = Carrier(arm);
  const uint32_t companion = carrier ? carrier->GetRadioCompanionVersion() : 0;
  // A companion version of 0 sets no demand; any other must equal the package's radio version in
  // all four parts.
  if (companion != 0 && companion != Packed(radio->GetVersion())) {
    result.problems.emplace_back(LoadProblem::kRadioNotSupported, 0, radio->GetName(),
                                 Text(kTextNotSupportedBySystemSoftware).c_str());
    return kProgrammerNothingToLoad;
  }
  return kProgrammerSuccess;
}

int VandrelProgrammer::AddLoadTasks(DeviceConfig&, bool, bool, LoaderTaskList&, std::vector<DeviceModule*>*) {
  return kProgrammerFailed;  // the engine asks AddRadioTasks
}

int VandrelProgrammer::AddRadioTasks(DeviceConfig& target, bool force, LoaderTaskList& tasks,
                                     std::vector<DeviceModule*>*) {
  // Success without a task means there is nothing to do. `force` skips this test altogether, so
  // even an equal version gets its task.
  if (!force && !IsUpdateNeeded(target)) return kProgrammerSuccess;
  tasks.push_back(LoaderTask{kTaskLoadRadioSoftware, 0});
  return kProgrammerSuccess;
}

int VandrelProgrammer::Load(DeviceConfig& target, bool, bool, bool*, std::string*) {
  // GetImage belongs to VandrelModule, so a module that merely reports the type is treated like a
  // missing one.
  auto* radio = dynamic_cast<VandrelModule*>(SingleModule(target, DeviceModule::kVandrel));
  if (!radio) return kProgrammerNothingToLoad;
  if (!IsConnected()) return kProgrammerNotConnected;
  return CheckResult(radioLoader_->Load(radio->GetImage(), false)) ? kProgrammerSuccess : kProgrammerFailed;
}

// --- Engine callbacks ----------------------------------------------------------

void VandrelProgrammer::Progress(int stage, int value, int) {
  if (!sink) return;
  int stringId = 0;
  for (const CaptionRow& row : kCaptions)
    if (row.stage == stage) stringId = row.stringId;
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  // The value is passed on as a percentage: 40 becomes step 40 of 100. A stage without a caption
  // still reports its step, with no message set.
  progress->currentStep = value;
  progress->totalSteps = 100;
  if (stringId) progress->message = Text(stringId);
  sink->OnProgress(std::move(progress));
}

// The returned pointer leads into passwordAnswer_, so it holds only until the next request or
// until Connect wipes the answer. Null means there is no password to try.
const char* VandrelProgrammer::GetPassword(int triesLeft) {
  PasswordRequest request;
  {
    ScopedLock hold(*this);
    platform::WipeString(passwordAnswer_);
    if (!presetPassword_.empty()) {
      // A password given in advance is tried once.
      passwordAnswer_ = std::move(presetPassword_);
      // A moved-from string may still hold its characters, so it is wiped as well. Once it is
      // empty, the next request goes to the sink.
      platform::WipeString(presetPassword_);
      presetPassword_.clear();
      return passwordAnswer_.c_str();
    }
    request = PasswordRequest{lastParams_.pin, lastParams_.kind, 0, triesLeft};
  }
  if (!sink) return nullptr;
  // Asked without the lock, because the answer may take a while and other calls need the lock
  // meanwhile.
  const char* answer = sink->OnPasswordRequired(request);
  ScopedLock hold(*this);
  passwordAnswer_ = answer ? answer : "";
  // An empty answer counts the same as none.
  return passwordAnswer_.empty() ? nullptr : passwordAnswer_.c_str();
}

// The text is passed as an argument, so percent signs in it are not read as format codes.
void VandrelProgrammer::Log(int level, const char* text) { LOG_PRINT(kLogTag, level, "%s", text ? text : ""); }
