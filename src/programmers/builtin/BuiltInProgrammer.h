#pragma once
// The programmer of devices of licensed makers: it asks each licensee
// plug-in in turn whether it serves the attached device; the first that
// does becomes the connected plug-in, reports the device's identity and
// loads its OS. It is also the listener through which that plug-in reports
// progress and asks for the device password (from any of its threads).

#include <cstdint>
#include <memory>

#include "foundation/threads/Synchronized.h"
#include "licensee/LicenseePluginAbi.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/licensee/BuiltInDeviceProgrammerLoader.h"
#include "programmers/licensee/BuiltInModule.h"

class BuiltInProgrammer : public DeviceProgrammer, public BuiltInDeviceProgrammerListener, public Synchronized {
 public:
  // 0 not connected; 1 identity set by the engine; 2 connected through a
  // plug-in.
  static constexpr int kNotConnected = 0;
  static constexpr int kIdentitySet = 1;
  static constexpr int kConnected = 2;

  static BuiltInProgrammer* GetInstance();
  static void ReleaseInstance();

  BuiltInProgrammer();
  // The licensees under `baseFolder` (tests).
  explicit BuiltInProgrammer(const char* baseFolder);
  ~BuiltInProgrammer() override;
  int Initialize() { return 0; }

  void Cancel() override {}
  int Connect(ConnectParams params, int timeoutSeconds) override;
  int Disconnect() override;
  int ReadConfiguration() override;
  int GetHardwareID(uint32_t* hardwareId) override;
  int GetDeviceConfig(DeviceConfig& config) override;
  int CheckLoad(DeviceConfig& target, LoadCheckResult& result, bool eraseAppData, bool eraseAppArea) override;
  int AddLoadTasks(DeviceConfig& target, bool eraseAppData, bool eraseAppArea, LoaderTaskList& tasks,
                   std::vector<DeviceModule*>* modules) override;
  int Load(DeviceConfig& target, bool eraseAppData, bool eraseAppArea, bool* connectionLost,
           std::string* hint) override;

  int GetVendorID(uint32_t* vendorId);
  // The identity the engine learned elsewhere (from the Java VM).
  void SetDeviceIdentity(uint32_t hardwareId, uint32_t vendorId, const ModuleVersion& osVersion);

  // The plug-in's listener calls.
  bool OnProgress(const char* text, int current, int total) override;
  const char* OnPasswordRequired(int maximumAttempts, int attemptsLeft) override;

  int GetState() const { return state_; }
  const BuiltInDeviceIdentity& GetIdentity() const { return identity_; }
  const std::shared_ptr<BuiltInModule>& GetOSModule() const { return osModule_; }

 private:
  void Clear();
  // The one licensee OS module of a target configuration, or null (a count
  // other than one is logged).
  DeviceModule* TargetOSModule(const DeviceConfig& target) const;

  PluginObject plugin_ = 0;
  BuiltInDeviceProgrammerLoader loader_;
  int state_ = kNotConnected;
  BuiltInDeviceIdentity identity_{};
  std::shared_ptr<BuiltInModule> osModule_;
};
