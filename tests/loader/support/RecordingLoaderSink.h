#pragma once
// A front end for engine tests: records every sink call as a line of text
// and answers from a script. Progress answers `progressAnswer`; a password
// request is answered through Loader::SetPassword with the next scripted
// password (none scripted: the test answers itself). Safe on any thread.

#include <chrono>
#include <cstdio>
#include <memory>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loader/engine/Loader.h"
#include "loader/engine/LoaderSink.h"

class RecordingLoaderSink : public LoaderSink5 {
 public:
  // Sink levels answered by QuerySinkInterface (4: every level).
  explicit RecordingLoaderSink(int highestLevel = 4) : highestLevel_(highestLevel) {}

  void SetEngine(Loader* engine) { engine_ = engine; }
  void ScriptPasswords(std::vector<std::string> passwords) {
    std::lock_guard<std::mutex> hold(lock_);
    passwords_.assign(passwords.begin(), passwords.end());
  }
  void AnswerProgress(bool answer) {
    std::lock_guard<std::mutex> hold(lock_);
    progressAnswer_ = answer;
  }
  void ScriptMessageBoxAnswers(std::vector<int> answers) {
    std::lock_guard<std::mutex> hold(lock_);
    messageBoxAnswers_.assign(answers.begin(), answers.end());
  }

  // --- LoaderSink5 ---

  // Runs on every progress record before it is recorded.
  void OnProgress(std::function<void(const LoaderProgress&)> hook) {
    std::lock_guard<std::mutex> hold(lock_);
    onProgress_ = std::move(hook);
  }
  // Forgets the calls and records so far (not the completions).
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    progress_.clear();
  }

  bool Progress(LoaderOperation operation, LoaderProgress* progress) override {
    std::unique_ptr<LoaderProgress> owned(progress);
    std::function<void(const LoaderProgress&)> hook;
    {
      std::lock_guard<std::mutex> hold(lock_);
      progress_.push_back(*owned);
      hook = onProgress_;
    }
    if (hook) hook(*owned);
    Record("Progress " + std::to_string(operation) + " kind " + std::to_string(owned->kind) + " task " +
           std::to_string(owned->taskId) + " " + std::to_string(owned->currentStep) + "/" +
           std::to_string(owned->totalSteps) + " \"" + owned->message + "\"");
    std::lock_guard<std::mutex> hold(lock_);
    return progressAnswer_;
  }
  void OperationComplete(LoaderOperation operation, int result) override {
    Record("OperationComplete " + std::to_string(operation) + " " + std::to_string(result));
    std::lock_guard<std::mutex> hold(lock_);
    completions_.push_back({operation, result});
    changed_.notify_all();
  }
  void PasswordRequired(int maximumAttempts, int triesLeft) override {
    Record("PasswordRequired " + std::to_string(maximumAttempts) + " " + std::to_string(triesLeft));
    AnswerPassword(triesLeft);
  }
  bool EnableCancel(bool enable) override {
    Record(std::string("EnableCancel ") + (enable ? "1" : "0"));
    return true;
  }
  int MessageBox(const char* caption, const char* text, unsigned type) override {
    Record(std::string("MessageBox ") + (caption ? caption : "") + " | " + (text ? text : "") + " | " +
           std::to_string(type));
    std::lock_guard<std::mutex> hold(lock_);
    if (messageBoxAnswers_.empty()) return 2;
    int answer = messageBoxAnswers_.front();
    messageBoxAnswers_.pop_front();
    return answer;
  }
  bool QuerySinkInterface(int level, void** answer) override {
    if (level > highestLevel_) {
      if (answer) *answer = nullptr;
      return false;
    }
    return LoaderSink5::QuerySinkInterface(level, answer);
  }
  // Answered with the next scripted password, as the device password is.
  void PasswordRequiredByType(int passwordType) override {
    Record("PasswordRequiredByType " + std::to_string(passwordType));
    AnswerPassword(1);
  }
  void DevicePasswordRequiredEx(uint32_t pin, int connectionType, int maximumAttempts, int triesLeft) override {
    char line[96];
    std::snprintf(line, sizeof line, "DevicePasswordRequiredEx 0x%X %d %d %d", pin, connectionType, maximumAttempts,
                  triesLeft);
    Record(line);
    AnswerPassword(triesLeft);
  }
  void HandleLoaderEvent(int eventCode) override { Record("HandleLoaderEvent " + std::to_string(eventCode)); }

  // --- What happened ---

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<LoaderProgress> ProgressRecords() const {
    std::lock_guard<std::mutex> hold(lock_);
    return progress_;
  }
  // The result of the first completed operation after `count` earlier
  // ones, waiting up to a generous bound; -1000 when none came.
  int WaitForCompletion(size_t count = 0, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, bound, [&] { return completions_.size() > count; })) return -1000;
    return completions_[count].second;
  }
  // Waits until a call line starting with `prefix` was recorded.
  bool WaitForCall(const std::string& prefix, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, bound, [&] {
      for (const std::string& call : calls_)
        if (call.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

 private:
  // Never called with the lock held.
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(line);
    changed_.notify_all();
  }
  void AnswerPassword(int triesLeft) {
    std::optional<std::string> next;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (triesLeft == 0 || passwords_.empty() || !engine_) return;
      next = passwords_.front();
      passwords_.pop_front();
    }
    engine_->SetPassword(next->c_str());
  }

  const int highestLevel_;
  Loader* engine_ = nullptr;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<LoaderProgress> progress_;
  std::vector<std::pair<int, int>> completions_;
  std::deque<std::string> passwords_;
  std::deque<int> messageBoxAnswers_;
  bool progressAnswer_ = true;
  std::function<void(const LoaderProgress&)> onProgress_;
};
