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
#include "programmers/arm/ConnectedDeviceOS.h"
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

  // DeviceProgrammer. Cancel aborts the running engine call while connected,
  // and also a connection attempt still waiting for its device.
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
  // Flags of signals_.
  enum Signal : int {
    kResultReady = 0,
    kDisconnectRequest = 1,
  };

  // 0, or false with lastError and the log set.
  bool CheckResult(int code);
  int ConnectionBody(const ConnectParams& params);
  int ConnectionSteps(const ConnectParams& params);
  void ConnectionWorker(ConnectParams params);
  // Disconnects the engine and releases engine and transport.
  void ReleaseEngine();
  // Called by the watchdog and Cancel: fails the running engine call.
  void AbortEngine();
  // The engine's view of the device, kept for planning after it is gone.
  void TakeSnapshot();
  // The OS module of a target, or null (a count other than one is logged).
  ARMModule* FindOSModule(DeviceConfig& target);
  void SetBootromParameters(DeviceConfig& config, const QOR_CFP::Bootrom& bootrom);
  // The device holds this package OS or a newer one.
  bool DeviceOSIsCurrent(const ARMModule& packageOS);
  int RunConsoleOperation(const ConnectParams& params, const std::string* dumpPath);
  int ConsoleSteps(const ConnectParams& params, const std::string* dumpPath);
  void BeginAttempt(const ConnectParams& params);
  void WipePasswords();

  ProgrammerClock* clock_;
  SignalSet signals_;
  std::thread connectThread_;
  int workerResult_ = 0;
  std::unique_ptr<QOR_CFP::USBDriver> transport_;
  std::unique_ptr<QOR_CFP::CFP> engine_;
  uint32_t watchdogTimeout_ = 0;
  uint32_t consoleWatchdogMs_ = 120000;
  bool connected_ = false;
  std::string presetPassword_;
  std::string passwordAnswer_;
  // Attempts the device had left when passwordAnswer_ was given.
  int answerTries_ = 0;
  uint32_t hardwareId_ = 0;
  uint32_t vendorId_ = 0;
  int identitySource_ = 0;
  std::shared_ptr<ConnectedDeviceOS> deviceOS_;
  // Given with SetDeviceIdentity.
  QOR_CFP::Bootrom bootrom_;
  bool hasBootromData_ = false;
  // Copies of what the connected engine reported.
  QOR_CFP::Bootrom connectedBootrom_;
  uint32_t fsSectorSize_ = 0;
  uint32_t fsSectorCount_ = 0;
  bool deviceOSPresent_ = false;
  uint32_t companionVersion_ = 0;
  int engineLogLevel_ = 3;
  ConnectParams lastParams_;
};
