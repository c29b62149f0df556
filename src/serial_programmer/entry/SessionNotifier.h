#pragma once
// The library's one channel to the host: the host's callbacks, the code of
// the running operation and the completion event. Every operation ends
// with one completion callback, chosen by the operation code, and only
// then is the event signalled. Progress goes out whenever the step
// message or a percent changes. A null callback is never called.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "flintmark/FlintmarkAbi.h"
#include "serial_programmer/entry/FlintmarkMessage.h"

namespace flintmark {

enum FlintmarkOperation : int32_t {
  kOperationOpen = 0,
  kOperationLoad = 1,
  kOperationTouch = 2,
  kOperationClose = 3,
  kOperationFileSystem = 4,
  kOperationConfiguration = 5,
};

class SessionNotifier {
 public:
  // Tests watch every message that reaches the host.
  using MessageCheck = std::function<void(uint32_t id, const uintptr_t* arguments)>;

  void SetCallbacks(const FlintmarkHostCallbacks& callbacks);
  void SetMessageCheck(MessageCheck check);

  void SetOperation(FlintmarkOperation operation);
  FlintmarkOperation Operation() const;
  // The completion event (auto-reset).
  void ResetCompletion();
  bool CompletionSignalled() const;
  // Waits for the event and resets it; false when `timeoutMs` (>= 0) passed.
  bool WaitCompletion(int timeoutMs = -1);

  // The first error of a command stays; later ones are dropped.
  void ReportError(FlintmarkMessage&& message);
  void ClearError();
  const FlintmarkMessage& Error() const { return error_; }
  // Calls the current operation's completion callback with the error (0
  // and null on success), then signals the event.
  void Complete();

  // Progress: a new step message may reset either percent; the step
  // percent is capped at 100.
  void SetStep(FlintmarkMessage&& step, bool resetStepPercent, bool resetOverallPercent);
  void SetStepPercent(int32_t percent);
  void SetOverallPercent(int32_t percent);

  // Connection status (never while closing), device gone, password.
  void Status(bool connected);
  void DeviceGone();
  // Null when the host gives up or has no such callback.
  const char* AskPassword(int32_t triesLeft);

 private:
  FlintmarkHostCallbacks Callbacks() const;
  void Check(uint32_t id, const uintptr_t* arguments);
  void SendProgress();

  mutable std::mutex lock_;
  FlintmarkHostCallbacks callbacks_{};
  MessageCheck check_;
  FlintmarkOperation operation_ = kOperationOpen;
  mutable std::mutex eventLock_;
  std::condition_variable eventChanged_;
  bool signalled_ = false;
  FlintmarkMessage error_;
  FlintmarkMessage step_;
  int32_t stepPercent_ = 0;
  int32_t overallPercent_ = 0;
};

}  // namespace flintmark
