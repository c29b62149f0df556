#pragma once
// The programmer of the radio modem some ARM devices carry: connects to it
// through the flashing engine's radio-modem loader, reads its software
// version, decides whether it needs loading, checks the package's radio
// software against the system software, and writes it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cfp/model/Notifier.h"
#include "foundation/threads/Synchronized.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/radio/VandrelModule.h"

namespace QOR_CFP {
class CFP;
class RadioModemLink;
class USBDriver;
}  // namespace QOR_CFP

class VandrelProgrammer : public DeviceProgrammer, public QOR_CFP::Notifier, public Synchronized {
 public:
  static VandrelProgrammer* GetInstance(int* result);
  static void ReleaseInstance();

  VandrelProgrammer();
  ~VandrelProgrammer() override;
  int Initialize() { return kProgrammerSuccess; }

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

  int AddRadioTasks(DeviceConfig& target, bool force, LoaderTaskList& tasks, std::vector<DeviceModule*>* modules);
  bool IsUpdateNeeded(DeviceConfig& target);
  // The version the device's Java VM reported, one byte per part.
  void SetVersionFromJVM(uint32_t packedVersion);

  bool IsConnected() const;
  const VandrelModule& DeviceRadio() const { return *deviceRadio_; }

  // QOR_CFP::Notifier
  void Progress(int stage, int value, int extra) override;
  const char* GetPassword(int triesLeft) override;
  void Poll() override {}
  void Log(int level, const char* text) override;
  void Print(const char*, ...) override {}

 private:
  // 0, or false with lastError and the log set.
  bool CheckResult(int code);
  void ReleaseLink();

  std::string presetPassword_;
  std::string passwordAnswer_;
  std::unique_ptr<QOR_CFP::USBDriver> transport_;
  std::unique_ptr<QOR_CFP::CFP> engine_;
  std::unique_ptr<QOR_CFP::RadioModemLink> radioLoader_;
  bool connected_ = false;
  bool versionKnown_ = false;
  // Shared with the configurations it is added to.
  std::shared_ptr<VandrelModule> deviceRadio_;
  uint32_t deviceRadioPacked_ = 0;
  ConnectParams lastParams_;
};
