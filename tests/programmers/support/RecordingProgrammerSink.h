#pragma once
// A programmer sink for tests: keeps a copy of every progress record and
// password request, answers progress with `answer` and passwords from a
// script (null once the script is used up). Safe to call from the
// programmers' worker threads.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "programmers/DeviceProgrammerSink.h"

class RecordingProgrammerSink : public DeviceProgrammerSink {
 public:
  bool OnProgress(std::unique_ptr<LoaderProgress> progress) override {
    std::lock_guard<std::mutex> hold(lock_);
    progress_.push_back(*progress);
    return answer_;
  }

  const char* OnPasswordRequired(PasswordRequest request) override {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(request);
    if (passwords_.empty()) return nullptr;
    std::optional<std::string> next = passwords_.front();
    passwords_.pop_front();
    if (!next) return nullptr;
    answerText_ = *next;
    return answerText_.c_str();
  }

  // Answers of the next password requests, in order; nullopt answers null.
  void ScriptPasswords(std::vector<std::optional<std::string>> answers) {
    std::lock_guard<std::mutex> hold(lock_);
    passwords_.assign(answers.begin(), answers.end());
  }
  void AnswerProgress(bool answer) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = answer;
  }

  std::vector<LoaderProgress> Progress() const {
    std::lock_guard<std::mutex> hold(lock_);
    return progress_;
  }
  std::vector<PasswordRequest> Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  mutable std::mutex lock_;
  bool answer_ = true;
  std::vector<LoaderProgress> progress_;
  std::vector<PasswordRequest> requests_;
  std::deque<std::optional<std::string>> passwords_;
  std::string answerText_;
};
