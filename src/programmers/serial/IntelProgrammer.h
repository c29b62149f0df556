#pragma once
// The programmer of the oldest devices, loaded over a serial port through
// their boot code by the library Flintmark: turns the engine's calls into
// the library's asynchronous operations and waits for their completion,
// keeps the boot code awake between operations, plans the load lists,
// retries loads the way the library's result asks, and words the library's
// numbered messages.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_config/flintmark/FlintmarkNotifier.h"
#include "foundation/threads/Synchronized.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/SignalSet.h"

class FlintmarkBinding;
class IntelModule;

class IntelProgrammer : public FlintmarkNotifier, public DeviceProgrammer, public Synchronized {
 public:
  // Operation codes of the one slot.
  static constexpr int kIdle = 0;
  static constexpr int kConnecting = 1;
  static constexpr int kReadingConfiguration = 2;
  static constexpr int kLoading = 3;
  static constexpr int kTouching = 4;

  // Bounds of the waits, in seconds, and of the retries. Tests shorten none
  // of them: they run a manual clock.
  struct Limits {
    int readSeconds = 120;       // without progress while reading the configuration
    int reconnectSeconds = 120;  // connection between load retries
    int loadSeconds = 600;       // without progress or completion of a load or erase
    int touchSeconds = 60;
    uint32_t keepAliveMs = 30000;
    int loadAttempts = 5;
  };

  static IntelProgrammer* GetInstance(int* result);
  static void ReleaseInstance();

  IntelProgrammer();
  ~IntelProgrammer() override;

  // Binds the library: 0, 4 not found, 5 unusable, 2 otherwise.
  int Initialize();
  // Before the first operation.
  void SetClock(ProgrammerClock& clock);
  void SetLimits(const Limits& limits) { limits_ = limits; }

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

  // The engine's file-system wipe of a serial device.
  int EraseDevice(bool eraseAppData, bool eraseAppArea);

  // FlintmarkNotifier
  void OnStatus(bool connected) override;
  const char* GetPassword(int triesLeft) override;
  void OnProgress(uint32_t messageId, const FlintmarkMessageArgument* arguments, int overallPercent,
                  int itemPercent) override;
  void OnLoadDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) override;
  void OnOpenDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) override;
  void OnConfigurationDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) override;
  void OnTouchDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) override;

  bool IsKeepAliveRunning() const;

 private:
  struct LoadRequest;
  using LoadList = std::vector<LoadListEntry>;
  using ModuleList = std::vector<DeviceModule*>;

  // Signal flags (auto-reset events).
  static constexpr int kDone = 0;
  static constexpr int kCancel = 1;
  static constexpr int kProgress = 2;
  static constexpr int kActivity = 3;
  static constexpr int kKeepAliveStop = 4;

  bool BeginOperation(int code);
  void EndOperation();
  int WaitForCompletion(int seconds);
  int SetWaitTimeout(int seconds);
  void Completed(uint32_t messageId, const FlintmarkMessageArgument* arguments);
  // The callback operations need the entry and a registered notifier.
  bool CanCallBack() const;

  void StartKeepAlive();
  void StopKeepAlive();
  void KeepAliveLoop();
  int Touch();
  int Reconnect();

  void BuildLoadLists(const DeviceConfig& target, ModuleList* add, ModuleList* remove, bool skipUnchanged) const;
  static LoadList ToLoadList(const ModuleList& modules, bool paths);
  int LoadWithRetries(LoadRequest& request, const char* osPath);
  int TryLoad(const LoadRequest& request, uint32_t* messageId, bool osOnly);
  void ReportProgressId(int stringId, int current);
  std::string LastErrorText() const;

  FlintmarkBinding* library_ = nullptr;
  SignalSet signals_;
  int currentOperation_ = kIdle;
  std::thread keepAliveThread_;
  int waitTimeout_ = -1;
  uint32_t lastMessageId_ = 0;
  uint32_t lastProgressTick_ = 0;
  std::atomic<bool> connected_{false};
  std::vector<std::shared_ptr<IntelModule>> deviceModules_;
  ConnectParams lastParams_;
  std::string passwordAnswer_;
  bool loadingOSOnly_ = false;
  Limits limits_;
};
