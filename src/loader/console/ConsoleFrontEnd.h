#pragma once
// The engine's front end on a console: it connects to the device, reads
// its configuration, prints a line per task and then what it learned of
// the device. Questions go to
// standard error and get their safe answer (cancel, no, abort, OK, keep the
// file); a password is read from standard input on a thread of its own,
// without echo on a terminal, and wiped once handed to the engine. SIGINT
// cancels the operation.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "loader/engine/Loader.h"
#include "loader/engine/LoaderSink.h"

class ConsoleFrontEnd : public LoaderSink5 {
 public:
  // The streams are not owned; `inputFd` is read for passwords.
  ConsoleFrontEnd(Loader& engine, std::FILE* out, std::FILE* err, int inputFd);
  ~ConsoleFrontEnd() override;
  ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
  ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

  // Connects, reads the configuration and reports; the engine's final
  // result (also stored in it): the connect's or the read's result, 6 after
  // SIGINT, 2 when no device can be chosen.
  int Run();
  // The device-switch flow: the old device's data backed up (databases
  // and on-board storage), the new device (null: the old one again) loaded
  // with it. The load's result.
  int RunDeviceSwitch(const ConnectParams* source, const ConnectParams* target);
  // Run on the process's standard output, error and input.
  static int RunOnProcessConsole(Loader& engine);

  // --- LoaderSink5 (engine threads) ---
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override;
  void OperationComplete(LoaderOperation operation, int result) override;
  void PasswordRequired(int maximumAttempts, int triesLeft) override;
  bool EnableCancel(bool enable) override;
  int MessageBox(const char* caption, const char* text, unsigned type) override;
  int ChooseFile(win::OPENFILENAMEA* choice) override;
  int PromptOverwriteFile(const char* fileName, const char* folder, uint32_t oldTimeLow, uint32_t oldTimeHigh,
                          uint32_t oldSizeLow, uint32_t oldSizeHigh, uint32_t newTimeLow, uint32_t newTimeHigh,
                          uint32_t newSizeLow, uint32_t newSizeHigh) override;
  void PasswordRequiredByType(int passwordType) override;
  void DevicePasswordRequiredEx(uint32_t pin, int connectionType, int maximumAttempts, int triesLeft) override;
  void HandleLoaderEvent(int eventCode) override;

  // The answer a question of this MessageBox type gets on the console.
  static int SafeAnswer(unsigned type);

 private:
  // Sets the front end up around `flow`, which gives the final result.
  int RunWith(const std::function<int()>& flow);
  // Connects to the device of the connect parameters (or the only USB
  // device): the connect's result, 2 when it could not be started.
  int Connect();
  int ConnectAndReport();
  int SwitchDevices(const ConnectParams* source, const ConnectParams* target);
  // Fills a device from the only attached USB device; false (with the
  // message printed) when there is none or more than one.
  bool ChooseDevice(ConnectParams& params);
  void QueuePasswordRequest(const std::string& prompt);
  void PasswordThread();
  // One line of input, without echo on a terminal; nullopt at the end of
  // input or when the front end stops.
  std::optional<std::string> ReadLine();
  void Interrupted();
  void PrintDevice();
  // Waits for the running operation's end; its result.
  int WaitForCompletion();
  bool IsInterrupted();
  // Runs the read configuration and prints what it found; its result.
  int ReadConfiguration();
  // The parameters VendorID, HardwareID, PIN, JVMLevel and FlashSizeKB
  // that are set, then each module's name and version.
  void PrintConfiguration(const DeviceConfig& config);

  Loader& engine_;
  std::FILE* out_;
  std::FILE* err_;
  const int inputFd_;
  int wakeFds_[2] = {-1, -1};  // wakes the password thread's wait for input

  std::mutex lock_;
  std::condition_variable changed_;
  bool completed_ = false;
  int result_ = 0;
  bool interrupted_ = false;
  bool stopping_ = false;
  std::optional<std::string> pendingPrompt_;
  std::thread passwordThread_;
  std::thread interruptThread_;
};
