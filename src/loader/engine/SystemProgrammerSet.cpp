// The process-wide programmers behind the engine's programmer set.

#include <mutex>

#include "loader/engine/ProgrammerSet.h"
#include "programmers/arm/ARMProgrammer.h"
#include "programmers/builtin/BuiltInProgrammer.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/radio/VandrelProgrammer.h"
#include "programmers/serial/IntelProgrammer.h"

namespace {

// Adapter that gives JavaProgrammer the interface the engine works with. Calls pass straight
// through; the sink and the last error are plain fields there, so those two methods write and read
// them directly.
class SingletonJavaProgrammer final : public JavaVmProgrammer {
 public:
  explicit SingletonJavaProgrammer(JavaProgrammer& java) : java_(java) {}

  void SetSink(DeviceProgrammerSink* sink) override { java_.sink = sink; }
  // Refers to the programmer's own field, so a caller that needs the text after further calls has
  // to copy it.
  const std::string& LastError() override { return java_.lastError; }
  int Connect(ConnectParams params, int timeoutSeconds) override { return java_.Connect(params, timeoutSeconds); }
  int Disconnect() override { return java_.Disconnect(); }
  int GetHardwareID(uint32_t* hardwareId) override { return java_.GetHardwareID(hardwareId); }
  int GetVendorID(uint32_t* vendorId) override { return java_.GetVendorID(vendorId); }
  int GetVandrelVersion(uint32_t* version) override { return java_.GetVandrelVersion(version); }
  int GetDeviceIdentity(ModuleVersion* osVersion, const uint8_t** bootromMetrics, uint32_t* bootromMetricsLength,
                        const uint8_t** osMetrics, uint32_t* osMetricsLength) override {
    return java_.GetDeviceIdentity(osVersion, bootromMetrics, bootromMetricsLength, osMetrics, osMetricsLength);
  }
  bool ResetToFactory(const ConnectParams& params) override { return java_.ResetToFactory(params); }
  bool IsRadioOn() override { return java_.IsRadioOn(); }
  int SetRadioState(bool on, uint32_t* mask) override { return java_.SetRadioState(on, mask); }
  int WipeDevice(bool purgeData, bool deleteModules) override { return java_.WipeDevice(purgeData, deleteModules); }
  int ReadConfiguration() override { return java_.ReadConfiguration(); }
  int FillDeviceConfig(DeviceConfig& config) override { return java_.FillDeviceConfig(config); }
  int DownloadOTAModules(DeviceConfig& config) override { return java_.DownloadOTAModules(config); }
  int ValidateLoad(DeviceConfig& target, std::vector<LoadProblem>& problems, bool applicationDataErased,
                   bool applicationAreaErased, PackageDB& packages) override {
    return java_.ValidateLoad(target, problems, applicationDataErased, applicationAreaErased, packages);
  }
  int BuildLoadLists(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                     LoaderTaskList& tasks, PackageDB& packages, ModuleList* modulesToLoad) override {
    return java_.BuildLoadLists(target, applicationDataErased, applicationAreaErased, tasks, packages, modulesToLoad);
  }
  int WriteConfiguration(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                         std::string& report, PackageDB& packages, bool* couldNotConnect,
                         std::string* message) override {
    return java_.WriteConfiguration(target, applicationDataErased, applicationAreaErased, report, packages,
                                    couldNotConnect, message);
  }

 private:
  // Not owned: the adapter must not be used once JavaProgrammer::ReleaseInstance has run, which is
  // why Release drops it as well.
  JavaProgrammer& java_;
};

// Fetches each programmer on first demand and remembers the pointer until Release. A null answer
// is not remembered as final, so the next call tries again.
class SingletonProgrammerSet final : public ProgrammerSet {
 public:
  DeviceProgrammer* Intel() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!intel_) intel_ = IntelProgrammer::GetInstance(nullptr);
    return intel_;
  }
  DeviceProgrammer* Arm() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!arm_) arm_ = ARMProgrammer::GetInstance(nullptr);
    return arm_;
  }
  DeviceProgrammer* BuiltIn() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!builtIn_) builtIn_ = BuiltInProgrammer::GetInstance();
    return builtIn_;
  }
  JavaVmProgrammer* Java() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!java_) {
      // The adapter is made only around a real programmer, so the engine gets null, and not an
      // empty shell, when there is none.
      if (JavaProgrammer* made = JavaProgrammer::GetInstance(nullptr))
        java_ = std::make_unique<SingletonJavaProgrammer>(*made);
    }
    return java_.get();
  }
  DeviceProgrammer* Radio() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!radio_) radio_ = VandrelProgrammer::GetInstance(nullptr);
    return radio_;
  }

  void Release() override {
    std::lock_guard<std::mutex> hold(lock_);
    // Gives back only what a getter here has obtained, so that each GetInstance is matched by one
    // ReleaseInstance and an unused programmer is left alone.
    if (intel_) IntelProgrammer::ReleaseInstance();
    if (arm_) ARMProgrammer::ReleaseInstance();
    if (builtIn_) BuiltInProgrammer::ReleaseInstance();
    if (java_) JavaProgrammer::ReleaseInstance();
    if (radio_) VandrelProgrammer::ReleaseInstance();
    // Clearing the pointers makes the next getter call fetch the programmer anew instead of
    // returning one already given back.
    intel_ = nullptr;
    arm_ = nullptr;
    builtIn_ = nullptr;
    radio_ = nullptr;
    java_.reset();
  }

  int GetVendorID(DeviceProgrammer* programmer, uint32_t* vendorId) override {
    // Has to come first: a programmer not fetched yet is null as well, so a null argument would
    // match it below and be dereferenced.
    if (!programmer) return 2;
    // Comparing addresses tells which kind was passed, and the typed member then gives access to a
    // call that DeviceProgrammer lacks. The serial and radio programmers match neither test and
    // get 2.
    if (programmer == arm_) return arm_->GetVendorID(vendorId);
    if (programmer == builtIn_) return builtIn_->GetVendorID(vendorId);
    return 2;
  }
  void SetDeviceIdentity(DeviceProgrammer* programmer, uint32_t hardwareId, uint32_t vendorId,
                         const ModuleVersion& osVersion, const uint8_t* bootromMetrics, uint32_t bootromLength,
                         const uint8_t* osMetrics, uint32_t osLength) override {
    if (!programmer) return;
    // The ARM programmer takes the metrics too, while the Built-In one gets just the ids and the
    // OS version. For other kinds the call does nothing.
    if (programmer == arm_)
      arm_->SetDeviceIdentity(hardwareId, vendorId, osVersion, bootromMetrics, bootromLength, osMetrics, osLength);
    else if (programmer == builtIn_)
      builtIn_->SetDeviceIdentity(hardwareId, vendorId, osVersion);
  }
  int EraseIntelDevice(bool eraseAppData, bool eraseAppArea) override {
    // The cast holds because Intel() returns nothing but the IntelProgrammer stored here. Going
    // through the getter also fetches it if this is its first use.
    IntelProgrammer* intel = static_cast<IntelProgrammer*>(Intel());
    return intel ? intel->EraseDevice(eraseAppData, eraseAppArea) : 2;
  }
  void SetRadioVersionFromJVM(uint32_t packedVersion) override {
    // Without a radio programmer the version is dropped silently.
    if (auto* radio = static_cast<VandrelProgrammer*>(Radio())) radio->SetVersionFromJVM(packedVersion);
  }
  bool IsRadioUpdateNeeded(DeviceConfig& target) override {
    auto* radio = static_cast<VandrelProgrammer*>(Radio());
    // A missing radio programmer counts as no update needed, so no radio phase is planned for it.
    return radio && radio->IsUpdateNeeded(target);
  }
  int AddRadioTasks(DeviceConfig& target, bool force, LoaderTaskList& tasks,
                    std::vector<DeviceModule*>* modules) override {
    auto* radio = static_cast<VandrelProgrammer*>(Radio());
    // The 2 for a missing programmer leaves both lists untouched, so a caller that looks only at
    // the tasks sees none.
    return radio ? radio->AddRadioTasks(target, force, tasks, modules) : 2;
  }

 private:
  // Not recursive, so code holding it must not call a getter. The erase and radio calls above
  // therefore take no lock themselves and rely on the getter's.
  std::mutex lock_;
  // These four are borrowed from their classes and go back through ReleaseInstance, never through
  // delete; the Java adapter below is owned by this set.
  IntelProgrammer* intel_ = nullptr;
  ARMProgrammer* arm_ = nullptr;
  BuiltInProgrammer* builtIn_ = nullptr;
  VandrelProgrammer* radio_ = nullptr;
  std::unique_ptr<SingletonJavaProgrammer> java_;
};

}  // namespace

// Every call builds a new set with its own remembered pointers, over the same process-wide
// programmers.
std::shared_ptr<ProgrammerSet> ProgrammerSet::Singletons() { return std::make_shared<SingletonProgrammerSet>(); }
