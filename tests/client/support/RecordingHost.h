/*
 * Gives a test a host object whose callbacks leave a trace and reply from fields the test sets. A
 * callback reads its arguments and hands them to Record, which appends them under a lock and may
 * then throw; the scripted answer is written afterwards, so a throwing operation is still in the
 * list but leaves the caller's answer untouched. The three password callbacks share WritePassword,
 * which also checks the buffer they are given. The scripted fields are read without the lock, so a
 * test sets them before callbacks can arrive.
 */
#pragma once
// A host program's callbacks up to a chosen level: each call is recorded
// with its values and thread, and answered as scripted. QueryInterface
// answers the ids of the levels from 0 up to the host's level (none when
// the level is below 0).

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/Tarnwick.h"

namespace client_test {

class RecordingHost : public LoaderRpcClientSink5 {
 public:
  struct Call {
    std::string name;
    std::vector<int64_t> values;
    std::vector<std::u16string> texts;
    std::thread::id thread;
  };

  explicit RecordingHost(int level) : level_(level) {}

  // Scripted answers.
  std::u16string password = u"password";
  size_t passwordLength = std::u16string::npos;  // characters written; npos: the text and a terminator
  int32_t messageBoxAnswer = 6;
  int32_t overwriteAnswer = 1;
  std::string throwIn;  // the operation that throws

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // Works on one copy of the list, so calls that arrive meanwhile are left out. Calls from
  // different threads stand in the order in which they got the lock.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Call& call : Calls()) names.push_back(call.name);
    return names;
  }
  // The password buffer of the last password call.
  const char16_t* lastPasswordBuffer = nullptr;

  bool QueryInterface(LoaderRpcClientV2*, GUID id, void** out) override {
    Record("QueryInterface", {}, {});
    const GUID* levels[] = {&IID_LoaderRpcClientSink, &IID_LoaderRpcClientSink2, &IID_LoaderRpcClientSink3,
                            &IID_LoaderRpcClientSink4, &IID_LoaderRpcClientSink5};
    // A host of level 2 answers the ids at 0, 1 and 2; a level above 4 answers the same five ids
    // as level 4. For another id *out stays as it was.
    for (int level = 0; level <= level_ && level < 5; ++level) {
      if (!tarnwick_ids::SameId(id, *levels[level])) continue;
      *out = At(level);
      return true;
    }
    return false;
  }

  void GetPassword(LoaderRpcClientV2*, int32_t maxAttempts, int32_t triesLeft, char16_t* buffer) override {
    Record("GetPassword", {maxAttempts, triesLeft}, {});
    WritePassword(buffer);
  }
  void UpdateTasks(LoaderRpcClientV2*, LoaderRpcTaskSummary* tasks) override {
    // The operation and the count come first, then one number per task, so two tasks give four
    // values and two texts.
    std::vector<int64_t> values = {tasks->GetOperation(), tasks->GetTaskCount()};
    std::vector<std::u16string> texts;
    for (int32_t i = 0; i < tasks->GetTaskCount(); ++i) {
      values.push_back(tasks->GetTask(i)->GetInt(0));
      texts.push_back(tasks->GetTask(i)->GetString(0));
    }
    Record("UpdateTasks", values, texts);
  }
  void UpdateProgress(LoaderRpcClientV2*, LoaderRpcProgressUpdateDetails* progress) override {
    LoaderRpcProgressUpdate* overall = progress->GetOverallProgress();
    // The fifth value is 1 when there is subtask progress and 0 when the pointer is null.
    Record("UpdateProgress",
           {progress->GetType(), progress->GetInt(0), overall->GetInt(0), overall->GetInt(1),
            progress->GetSubtaskProgress() != nullptr},
           {overall->GetString(0)});
  }
  void EnableCancel(LoaderRpcClientV2*, int32_t enable) override { Record("EnableCancel", {enable}, {}); }
  void GetProvisionOptions(LoaderRpcClientV2*, int32_t pin, int32_t version, const uint8_t* caps, int32_t count,
                           bool autoKey, LoaderRpcDeviceProvisionOptions* options) override {
    // The capability bytes follow the four fixed values, so caps[0] is found at index 4.
    std::vector<int64_t> values = {pin, version, count, autoKey};
    for (int32_t i = 0; i < count; ++i) values.push_back(caps[i]);
    Record("GetProvisionOptions", values, {});
    options->SetString(0, u"P");
    options->SetInt(0, 7);
    options->SetBool(0, 1);
  }
  void PromotePendingKey(LoaderRpcClientV2*, int32_t type, int32_t pin) override {
    Record("PromotePendingKey", {type, pin}, {});
  }
  void SetProvisionStatus(LoaderRpcClientV2*, int32_t status) override { Record("SetProvisionStatus", {status}, {}); }
  void MessageBox(LoaderRpcClientV2*, const char16_t* title, const char16_t* message, int32_t type,
                  int32_t* answer) override {
    // Records the answer the caller had put in beforehand, so a test can check that default before
    // it is replaced.
    Record("MessageBox", {type, *answer}, {title, message});
    *answer = messageBoxAnswer;
  }
  void PromptOverwriteFile(LoaderRpcClientV2*, const char16_t* name, const char16_t* path, uint64_t existingTime,
                           uint64_t existingSize, uint64_t newTime, uint64_t newSize, int32_t* answer) override {
    // The list is signed: a time or size of 2^63 or more shows up as a negative number.
    Record("PromptOverwriteFile",
           {static_cast<int64_t>(existingTime), static_cast<int64_t>(existingSize), static_cast<int64_t>(newTime),
            static_cast<int64_t>(newSize), *answer},
           {name, path});
    *answer = overwriteAnswer;
  }
  void GetPasswordByType(LoaderRpcClientV2*, int32_t type, int32_t maxAttempts, int32_t triesLeft,
                         char16_t* buffer) override {
    Record("GetPasswordByType", {type, maxAttempts, triesLeft}, {});
    WritePassword(buffer);
  }
  void GetPasswordEx(LoaderRpcClientV2*, LoaderRpcPasswordRequest* request, char16_t* buffer) override {
    Record("GetPasswordEx", {request->GetInt(0), request->GetInt(1), request->GetInt(2), request->GetInt(3)}, {});
    WritePassword(buffer);
  }
  void HandleLoaderEvent(LoaderRpcClientV2*, LoaderRpcHandleLoaderEvent* event) override {
    // The code is read before Release, after which the event may no longer exist. Release comes
    // before Record so that a scripted throw does not leave the reference held.
    const int32_t code = event->GetInt(0);
    event->Release();
    Record("HandleLoaderEvent", {code}, {});
  }

  LoaderRpcClientSink* AsSink() { return this; }
  LoaderRpcClientSink2* AsHost() { return this; }

 private:
  // Casts to the exact interface before the pointer becomes void*, because the caller will take it
  // back as that type and the base parts of an object need not share one address.
  void* At(int level) {
    switch (level) {
      case 0:
        return static_cast<LoaderRpcClientSink*>(this);
      case 1:
        return static_cast<LoaderRpcClientSink2*>(this);
      case 2:
        return static_cast<LoaderRpcClientSink3*>(this);
      case 3:
        return static_cast<LoaderRpcClientSink4*>(this);
      default:
        return static_cast<LoaderRpcClientSink5*>(this);
    }
  }
  void WritePassword(char16_t* buffer) {
    lastPasswordBuffer = buffer;
    // Reads 256 characters, so the caller's buffer must have at least that many, all zero.
    for (int i = 0; i < 256; ++i)
      if (buffer[i] != 0) throw std::logic_error("the password buffer did not come zero-filled");
    // With "password" and npos, 9 characters are written: 8 letters and a zero. A length of 3
    // writes "pas" and no terminator, 12 writes the text and 4 zeros. The loop stops at 256, so a
    // text that long fills the buffer without a terminator.
    const size_t length = passwordLength == std::u16string::npos ? password.size() + 1 : passwordLength;
    for (size_t i = 0; i < length && i < 256; ++i) buffer[i] = i < password.size() ? password[i] : u'\0';
  }
  void Record(const std::string& name, std::vector<int64_t> values, std::vector<std::u16string> texts) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back({name, std::move(values), std::move(texts), std::this_thread::get_id()});
    }
    // Thrown after the call is in the list, so a test can still see that the operation was
    // reached.
    if (name == throwIn) throw std::runtime_error("host failure");
  }

  const int level_;
  std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace client_test
