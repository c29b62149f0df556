/*
 * Lets a test play the device side of a load: it fills in the public fields first, the server then
 * calls the engine, and the test reads back what was asked of it. Connect, read and write all pass
 * through Start(), which runs at most one worker at a time. The worker talks to the sink and,
 * where its script says so, blocks until SetPassword() or Cancel() wakes it. One mutex guards the
 * sink, the journal, the answers and the two state flags; the script fields have no lock and are
 * to be set before the server runs.
 */
#pragma once
// A scripted engine for the forced-load server: each operation it starts
// runs on a worker thread, sends its progress, asks its password when told
// to (and waits for the answer), and completes with its scripted result.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "loader/engine/LoaderSink.h"
#include "rpc/forceload/ForceLoadEngine.h"

namespace forceload_test {

// An operation runs only when start equals its "started" code, 1 for connect and 0 for read and
// write. With another value Start() just returns it, and the rest of the script has no effect.
struct OperationScript {
  int start = 0;    // what starting it answers (for connect: 1 started)
  int outcome = 0;  // what it completes with
  bool askPassword = false;
  int maximumAttempts = 3, triesLeft = 2;
  // With a password: the outcome when none was given.
  int outcomeWithoutPassword = 6;
  std::vector<std::string> progress;  // a step record each
  // After the password: further records, then a wait for Cancel.
  std::vector<std::string> progressAfterPassword;
  // The operation still completes with its outcome, but only after Cancel.
  bool runsUntilCancelled = false;
};

class ScriptedPackages : public ForceLoadPackages {
 public:
  void Prepare(DeviceConfig&, int invoker) override {
    prepared = true;
    preparedFor = invoker;
  }
  std::vector<TopLevelPackage> TopLevelPackages() override { return topLevel; }
  void BuildResultingDeviceConfig(DeviceConfig& config) override {
    config.SetParameter(DeviceConfig::kJVMLevel, 7);  // shows the build ran
  }
  bool SystemPackageBlocks(DeviceConfig& source) override {
    // The source is left untouched when there is no system package.
    if (!hasSystem) return false;
    source.SetParameter(DeviceConfig::kMinFileSysSectors, 11);
    return true;
  }

  // One package that is not a system package, enough for a load to go through; with an empty list
  // it ends with 19.
  std::vector<TopLevelPackage> topLevel{{false, 3}};
  bool hasSystem = false;
  bool prepared = false;
  int preparedFor = -1;
};

class ScriptedForceLoadEngine : public ForceLoadEngine {
 public:
  ScriptedForceLoadEngine() {
    connect.start = 1;
    device.SetParameter(DeviceConfig::kHardwareID, 0x04001503);
    device.SetParameter(DeviceConfig::kTotalSectors, 1000);
    device.SetParameter(DeviceConfig::kMinFileSysSectors, 150);
  }
  // The worker uses the members and must be finished before they go. Nothing is cancelled here, so
  // a worker that still waits has to be cancelled first.
  ~ScriptedForceLoadEngine() override { Join(); }

  void SetSink(LoaderSink* newSink) override {
    std::lock_guard<std::mutex> hold(lock_);
    sink = newSink;
    journal.push_back(newSink ? "SetSink" : "SetSink null");
  }
  void GetOperationTasks(int operation, LoaderTaskList& tasks) override {
    tasks.clear();
    if (operation == lop_connect) tasks = {{3, 0}, {5, 0}, {6, 0}, {7, 0}};
    if (operation == lop_readcfg) tasks = {{8, 0}, {9, 6034}};
  }
  int ConnectDevice() override { return Start(lop_connect, connect); }
  int ReadConfiguration() override { return Start(lop_readcfg, read); }
  int WriteConfiguration(const DeviceConfig& config) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      written = config;
    }
    return Start(lop_writecfg, write);
  }
  void GetWriteConfigurationTasks(DeviceConfig&, LoaderTaskList& tasks) override { tasks = writeTasks; }
  void SetPassword(const char* password) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Null is kept as an empty optional, apart from an empty string. The growing list is also what
    // the waiting worker looks for.
    answers.push_back(password ? std::optional<std::string>(password) : std::nullopt);
    answered_.notify_all();
  }
  void Cancel() override {
    std::lock_guard<std::mutex> hold(lock_);
    journal.push_back("Cancel");
    cancelled_ = true;
    answered_.notify_all();
  }
  // With 0 this only asks whether the worker is done. Any other value waits without a limit,
  // whatever its size, and then answers true.
  bool WaitForOperation(uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      journal.push_back("WaitForOperation " + std::to_string(milliseconds));
    }
    if (milliseconds == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      return !running_;
    }
    Join();
    return true;
  }
  bool IsWipeOnly() override { return wipeOnly; }
  std::string ErrorText() override { return errorText; }
  std::string WarningsText() override { return warningsText; }
  int AnswerWaitSeconds() override { return answerWaitSeconds; }
  DeviceConfig& DeviceConfiguration() override { return device; }
  int Invoker() override { return 2; }
  ForceLoadPackages* Packages() override { return noDatabase ? nullptr : &packages; }
  // Sets or clears just the bits of the mask: 0x06 with 0x02 switched off becomes 0x04.
  void SetAppAreaEraseReason(uint32_t mask, bool on) override { area = on ? area | mask : area & ~mask; }
  void SetAppDataEraseReason(uint32_t mask, bool on) override { data = on ? data | mask : data & ~mask; }
  uint32_t AppAreaEraseReasons() override { return area; }
  uint32_t AppDataEraseReasons() override { return data; }
  void ApplyReservedBlocks(DeviceConfig& config, const DeviceConfig* source) override {
    reservedSource = source != nullptr;
    uint32_t value = 0;
    if (source && source->GetParameter(DeviceConfig::kMinFileSysSectors, &value))
      config.SetParameter(DeviceConfig::kReserved1K, value);
  }
  int ValidateNewConfiguration(DeviceConfig&, std::vector<LoadProblem>& found) override {
    found = problems;
    return found.empty() ? 0 : 7;
  }
  bool IsBackupPossible() override { return backupPossible; }
  void RequestBackup() override { backupRequested = true; }

  std::vector<std::optional<std::string>> Answers() {
    std::lock_guard<std::mutex> hold(lock_);
    return answers;
  }
  std::vector<std::string> Journal() {
    std::lock_guard<std::mutex> hold(lock_);
    return journal;
  }
  // The thread is moved out under the lock but joined without it, because the worker needs the
  // lock to finish. A second call finds no thread and returns at once.
  void Join() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> hold(lock_);
      worker.swap(worker_);
    }
    if (worker.joinable()) worker.join();
  }

  OperationScript connect, read, write;
  LoaderTaskList writeTasks{{14, 0}, {20, 0}};
  bool wipeOnly = false;
  std::string errorText, warningsText;
  int answerWaitSeconds = 600;
  DeviceConfig device, written;
  ScriptedPackages packages;
  bool noDatabase = false;
  uint32_t area = 0, data = 0;
  bool reservedSource = false;
  std::vector<LoadProblem> problems;
  bool backupPossible = true, backupRequested = false;
  LoaderSink* sink = nullptr;
  std::vector<std::string> journal;

 private:
  int Start(int operation, const OperationScript& script) {
    const int started = operation == lop_connect ? 1 : 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      journal.push_back("Start " + std::to_string(operation) + " -> " + std::to_string(script.start));
    }
    if (script.start != started) return script.start;
    // The previous worker must be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    Join();
    std::lock_guard<std::mutex> hold(lock_);
    running_ = true;
    cancelled_ = false;
    // The script is copied, so later changes to the fields do not reach a running worker. The lock
    // is still held, which keeps the worker from passing its first step before the state is set.
    worker_ = std::thread([this, operation, script] { Run(operation, script); });
    return started;
  }
  void Run(int operation, OperationScript script) {
    LoaderSink* target = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Taken once for the whole operation. A later SetSink(nullptr) does not stop this worker
      // from calling the old sink, so that sink must live until the worker is done.
      target = sink;
    }
    auto report = [&](const std::vector<std::string>& texts) {
      int step = 0;
      for (const std::string& text : texts) {
        // The sink takes over the record; without one it is deleted here. Two texts are reported
        // as steps 1 of 2 and 2 of 2.
        auto* record = new LoaderProgress;
        record->kind = LoaderProgress::kStep;
        record->taskId = 20;
        record->currentStep = ++step;
        record->totalSteps = static_cast<int>(texts.size());
        record->message = text;
        if (target)
          target->Progress(static_cast<LoaderOperation>(operation), record);
        else
          delete record;
      }
    };
    report(script.progress);
    int outcome = script.outcome;
    if (script.askPassword && target) {
      size_t before = 0;
      {
        std::lock_guard<std::mutex> hold(lock_);
        // Counted before the request goes out, so an answer given during PasswordRequired() itself
        // is not missed. The lock is free during that call because SetPassword() needs it.
        before = answers.size();
      }
      target->PasswordRequired(script.maximumAttempts, script.triesLeft);
      std::unique_lock<std::mutex> hold(lock_);
      answered_.wait(hold, [&] { return answers.size() > before || cancelled_; });
      // The order matters: after a Cancel there may be no answer at all, and back() must not be
      // called on an empty list.
      if (cancelled_ || !answers.back()) outcome = script.outcomeWithoutPassword;
    }
    report(script.progressAfterPassword);
    if (script.runsUntilCancelled) {
      std::unique_lock<std::mutex> hold(lock_);
      answered_.wait(hold, [&] { return cancelled_; });
    }
    // Called without the lock, so the sink may call back into the engine. running_ is cleared only
    // afterwards, so a WaitForOperation(0) made during this call still answers false.
    if (target) target->OperationComplete(static_cast<LoaderOperation>(operation), outcome);
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
  }

  std::mutex lock_;
  std::condition_variable answered_;
  std::thread worker_;
  bool running_ = false;
  bool cancelled_ = false;
  std::vector<std::optional<std::string>> answers;
};

}  // namespace forceload_test
