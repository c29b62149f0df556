#pragma once
// A host for the library's callback table that records every call, with
// the argument arrays and texts copied while they are valid (the
// catalogue says how many inserts each message has, and which are texts).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "flintmark/FlintmarkAbi.h"

namespace flintmark_test {

struct HostCall {
  std::string callback;  // "OnOpenDone", "OnProgress", ...
  uint32_t id = 0;
  bool nullArguments = true;
  std::vector<std::string> inserts;  // texts as they are, numbers in decimal
  int32_t overall = 0, step = 0, value = 0;
};

class RecordingHost {
 public:
  // One host at a time: the callbacks are plain functions.
  RecordingHost();
  ~RecordingHost();
  const FlintmarkHostCallbacks& Callbacks() const { return callbacks_; }
  FlintmarkHostCallbacks& MutableCallbacks() { return callbacks_; }
  std::vector<HostCall> Calls() const;
  // Runs inside each completion callback, before it returns.
  void OnCompletion(std::function<void()> action) { onCompletion_ = std::move(action); }
  // What GetPassword answers.
  void SetPassword(const char* text) { password_ = text; }

 private:
  static void Record(HostCall call);
  static void Done(const char* name, uint32_t id, const FlintmarkMessageArgument* arguments);
  static RecordingHost* current_;
  FlintmarkHostCallbacks callbacks_{};
  mutable std::mutex lock_;
  std::vector<HostCall> calls_;
  std::function<void()> onCompletion_;
  const char* password_ = nullptr;
};

}  // namespace flintmark_test
