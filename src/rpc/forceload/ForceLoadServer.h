#pragma once
// The forced-load server: an unattended load for the program that started
// Loader with "/servermode <connect string>". It connects to that
// program's channel, drives the engine through connect, read
// configuration and write configuration with a configuration it works out
// itself, and reports the task lists, progress, password requests and the
// result as keyed records. The engine's callbacks reach the server's
// thread through a hidden window; every message box is answered Cancel.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device_config/DeviceConfig.h"
#include "foundation/ipc/InterProcessCommunication.h"
#include "loader/engine/LoaderSink.h"
#include "rpc/forceload/ForceLoadEngine.h"
#include "rpc/forceload/HiddenWindow.h"

class IPCSharedMemory;

class ForceLoadServer : public LoaderSink, public InterProcessCommunicationNotify {
 public:
  static constexpr uint32_t kChannelBytes = 10240;
  static constexpr UINT kProgressMessage = win::WM_USER + 10;
  static constexpr UINT kCompletedMessage = win::WM_USER + 11;
  static constexpr UINT kPasswordMessage = win::WM_USER + 12;

  // Becomes the engine's sink.
  explicit ForceLoadServer(ForceLoadEngine& engine);
  ~ForceLoadServer() override;
  ForceLoadServer(const ForceLoadServer&) = delete;
  ForceLoadServer& operator=(const ForceLoadServer&) = delete;

  // Whether the invoking program has gone (checked while its password
  // answer is awaited); by default: this process's parent changed.
  void SetInvokerGoneCheck(std::function<bool()> gone) { invokerGone_ = std::move(gone); }

  // Connects and serves until the run ends; always 0 (the run's result
  // goes to the invoking program).
  int ConnectToClient(const std::string& connectString);
  // The result the run ended with (-1 before its end).
  int RunResult() const { return runResult_; }
  // The configuration the run worked out (empty before).
  const DeviceConfig& NewConfiguration() const { return newConfiguration_; }

  // The configuration an unattended load writes, in the server's own
  // configuration; 0, or 7 (unworkable) or 19 (no packages).
  int setupNewConfiguration();

  // --- LoaderSink (the engine's threads) ---
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override;
  void OperationComplete(LoaderOperation operation, int result) override;
  void PasswordRequired(int maximumAttempts, int triesLeft) override;
  bool EnableCancel(bool enable) override;
  int MessageBox(const char* caption, const char* text, unsigned type) override;
  int ChooseFile(win::OPENFILENAMEA* choice) override;

  // --- InterProcessCommunicationNotify ---
  void OnDisconnected(InterProcessCommunication* channel) override;
  void OnConnected(InterProcessCommunication* channel) override;

  // Never called; kept for the invoking program's own use of the name.
  virtual void OnClientData();

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate();
  void OnOperationCompleted(int operation, int result);
  void OnPasswordRequest(int triesLeft, int maximumAttempts);
  // False with the reason logged; `password` holds the answer.
  bool AwaitPasswordAnswer(std::u16string* password);
  void SendTasks(const LoaderTaskList& tasks);
  void SendTasksOf(int operation);
  void StartRead();
  void StartWrite(const DeviceConfig& config);
  void End(int result);
  void StopEngine();

  ForceLoadEngine& engine_;
  std::unique_ptr<IPCSharedMemory> channel_;
  DeviceConfig newConfiguration_;
  HiddenWindow window_;
  std::function<bool()> invokerGone_;
  std::atomic<int> runResult_{-1};
  bool ended_ = false;
  bool engineStopped_ = false;
};
