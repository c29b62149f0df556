#pragma once
// The programmer of ARM devices. It does no protocol work of its own: it
// opens a USB transport to the device's boot channels, makes the flashing
// engine on it and lets the engine take the device from its bootrom to a
// RAM loader. It is the engine's notifier too, passing progress, password
// requests and log lines on to the sink and the component log. A worker
// thread holds each connection; a watchdog aborts a connection that hangs.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cfp/model/Notifier.h"
#include "cfp/model/metrics/Bootrom.h"
#include "device_config/arm/ARMModule.h"
#include "foundation/threads/Synchronized.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/ProgrammerClock.h"
#include "programmers/SignalSet.h"

namespace QOR_CFP {
class CFP;
class USBDriver;
}  // namespace QOR_CFP

class ModuleVersion;

class ARMProgrammer : public DeviceProgrammer, public QOR_CFP::Notifier, public Synchronized {
 public:
  static ARMProgrammer* GetInstance(int* result);
  static void ReleaseInstance();

  explicit ARMProgrammer(ProgrammerClock& clock = ProgrammerClock::Monotonic());
  ~ARMProgrammer() override;
  // Reads the engine log level; cannot fail.
  int Initialize();

  // DeviceProgrammer
  void Cancel() override;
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
  int GetCompanionVersion(uint32_t* version) override;

  int GetVendorID(uint32_t* vendorId);
  // Erases the whole device through its bootrom (console "/nuke"): 0 or 2.
  int NukeDevice(ConnectParams params);
  // Writes the device's file system to an encrypted dump file (console
  // "/dump"): 0, 2, or 7 for a connection that is not USB.
  int SaveFileSystem(ConnectParams params, const std::string& path);

  // The identity the device's Java VM reported, so an ARM device can be
  // planned for without a bootrom connection. Either metrics block may be
  // null.
  void SetDeviceIdentity(uint32_t hardwareId, uint32_t vendorId, const ModuleVersion& minimumOS,
                         const uint8_t* bootromMetrics, uint32_t bootromLength, const uint8_t* osMetrics,
                         uint32_t osLength);

  // The message of an engine code (with " [A:0x%08X]" when `withSuffix`)
  // and, for the codes that have one, the advice block.
  static std::string GetErrorText(int code, bool withSuffix);
  // Codes 33 to 42 mean the connection was lost; `hint` (may be null) then
  // gets the advice on reconnecting.
  static bool IsConnectionError(int code, std::string* hint);

  bool IsConnected() const;
  int EngineLogLevel() const { return engineLogLevel_; }
  // The programmer's waits (watchdog, console operations) run on `clock`.
  void SetClock(ProgrammerClock& clock);
  // How long a console operation's bootrom step may take before the
  // watchdog aborts it (120 s by default).
  void SetConsoleWatchdogMs(uint32_t ms);

  // QOR_CFP::Notifier
  void Progress(int stage, int value, int extra) override;
  const char* GetPassword(int triesLeft) override;
  void Poll() override {}
  void Log(int level, const char* text) override;
  void Print(const char*, ...) override {}

 private:
  enum Signal : int {
    kResultReady = 1,
    kDisconnectRequest = 2,
    kWatchdogStop = 4,
  };

  // 0, or false with lastError and the log set.
  bool CheckResult(int code);
  int ConnectionBody(const ConnectParams& params);
  void ConnectionWorker(ConnectParams params);
  void CloseConnection();
  void Watchdog(uint32_t timeoutMs);
  void StartWatchdog(uint32_t timeoutMs);
  void StopWatchdog();
  // The OS module of a target, or null (two ARM modules are logged).
  ARMModule* FindOSModule(DeviceConfig& target);
  // Fills the bootrom parameters of a configuration.
  void SetBootromParameters(DeviceConfig& config, const QOR_CFP::Bootrom& bootrom);
  // The engine's device OS when it has metrics and is present.
  const QOR_CFP::OS* PresentDeviceOS() const;
  bool DeviceOSIsCurrent(ARMModule& packageOS);
  int RunConsoleWorker(const ConnectParams& params, const std::string* dumpPath);
  void WipePasswords();

  ProgrammerClock* clock_;
  SignalSet signals_;
  std::thread connectThread_;
  std::thread watchdogThread_;
  int workerResult_ = 0;
  std::unique_ptr<QOR_CFP::USBDriver> transport_;
  std::unique_ptr<QOR_CFP::CFP> engine_;
  uint32_t watchdogTimeout_ = 0;
  uint32_t consoleWatchdogMs_ = 120000;
  bool connected_ = false;
  std::string presetPassword_;
  std::string passwordAnswer_;
  uint32_t hardwareId_ = 0;
  uint32_t vendorId_ = 0;
  int identitySource_ = 0;
  std::shared_ptr<ARMModule> deviceOS_;
  QOR_CFP::Bootrom bootrom_;
  bool hasBootromData_ = false;
  int engineLogLevel_ = 3;
  ConnectParams lastParams_;
};
