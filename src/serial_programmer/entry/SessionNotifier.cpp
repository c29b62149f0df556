/*
 * Carries an operation's messages, percents and connection changes to the host's callbacks, and
 * lets another thread wait for the operation's end. One mutex guards the callbacks, the check and
 * the operation code; a second guards only the completion flag and its condition variable. The
 * stored messages and percents lie outside both locks, so callers on different threads must order
 * those calls themselves. Host code runs on copies taken under the lock, after the lock is
 * released.
 */
#include "serial_programmer/entry/SessionNotifier.h"

#include <algorithm>
#include <chrono>

namespace flintmark {

void SessionNotifier::SetCallbacks(const FlintmarkHostCallbacks& callbacks) {
  std::lock_guard<std::mutex> hold(lock_);
  callbacks_ = callbacks;
}

FlintmarkHostCallbacks SessionNotifier::Callbacks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return callbacks_;
}

void SessionNotifier::SetMessageCheck(MessageCheck check) {
  std::lock_guard<std::mutex> hold(lock_);
  check_ = std::move(check);
}

// The check is copied under the lock and run outside it, because the mutex is not recursive: a
// check that called a locking method here would otherwise block itself. Id 0, meaning no message,
// is not passed on.
void SessionNotifier::Check(uint32_t id, const uintptr_t* arguments) {
  MessageCheck check;
  {
    std::lock_guard<std::mutex> hold(lock_);
    check = check_;
  }
  if (check && id != 0) check(id, arguments);
}

void SessionNotifier::SetOperation(FlintmarkOperation operation) {
  std::lock_guard<std::mutex> hold(lock_);
  operation_ = operation;
}

FlintmarkOperation SessionNotifier::Operation() const {
  std::lock_guard<std::mutex> hold(lock_);
  return operation_;
}

void SessionNotifier::ResetCompletion() {
  std::lock_guard<std::mutex> hold(eventLock_);
  signalled_ = false;
}

bool SessionNotifier::CompletionSignalled() const {
  std::lock_guard<std::mutex> hold(eventLock_);
  return signalled_;
}

bool SessionNotifier::WaitCompletion(int timeoutMs) {
  std::unique_lock<std::mutex> hold(eventLock_);
  if (timeoutMs < 0) {
    // The predicate covers both a spurious wake and a completion that was signalled before the
    // wait began.
    eventChanged_.wait(hold, [&] { return signalled_; });
  } else if (!eventChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return signalled_; })) {
    return false;
  }
  // Cleared under the same lock that saw it set, so one completion releases one waiter although
  // all are woken.
  signalled_ = false;
  return true;
}

void SessionNotifier::ReportError(FlintmarkMessage&& message) {
  if (error_.Empty()) error_ = std::move(message);
}

void SessionNotifier::ClearError() { error_.Clear(); }

void SessionNotifier::Complete() {
  const FlintmarkHostCallbacks callbacks = Callbacks();
  const uint32_t id = error_.Id();
  const uintptr_t* arguments = id != 0 ? error_.Arguments() : nullptr;
  Check(id, arguments);
  void (*done)(uint32_t, const FlintmarkMessageArgument*) = nullptr;
  switch (Operation()) {
    case kOperationOpen: done = callbacks.OnOpenDone; break;
    case kOperationLoad: done = callbacks.OnLoadDone; break;
    case kOperationTouch: done = callbacks.OnTouchDone; break;
    case kOperationFileSystem: done = callbacks.OnFileSystemDone; break;
    case kOperationConfiguration: done = callbacks.OnConfigurationDone; break;
    // Closing has no callback of its own, but the event below is still signalled.
    case kOperationClose: break;
  }
  if (done) done(id, arguments);
  {
    // The flag is set only after the callback has returned, so a released waiter knows that the
    // host has already been told.
    std::lock_guard<std::mutex> hold(eventLock_);
    signalled_ = true;
  }
  eventChanged_.notify_all();
}

void SessionNotifier::SendProgress() {
  const FlintmarkHostCallbacks callbacks = Callbacks();
  const uint32_t id = step_.Id();
  const uintptr_t* arguments = id != 0 ? step_.Arguments() : nullptr;
  Check(id, arguments);
  if (callbacks.OnProgress) callbacks.OnProgress(id, arguments, overallPercent_, stepPercent_);
}

void SessionNotifier::SetStep(FlintmarkMessage&& step, bool resetStepPercent, bool resetOverallPercent) {
  step_ = std::move(step);
  if (resetStepPercent) stepPercent_ = 0;
  if (resetOverallPercent) overallPercent_ = 0;
  // Sent after the resets, so the host gets the new text and its starting percents in one call.
  SendProgress();
}

void SessionNotifier::SetStepPercent(int32_t percent) {
  // Capped before the comparison: 120 after 100 counts as unchanged and sends nothing. Negative
  // values pass through.
  percent = std::min(percent, 100);
  if (percent == stepPercent_) return;
  stepPercent_ = percent;
  SendProgress();
}

void SessionNotifier::SetOverallPercent(int32_t percent) {
  if (percent == overallPercent_) return;
  overallPercent_ = percent;
  SendProgress();
}

void SessionNotifier::Status(bool connected) {
  if (Operation() == kOperationClose) return;
  const FlintmarkHostCallbacks callbacks = Callbacks();
  if (callbacks.OnStatus) callbacks.OnStatus(connected ? 1 : 0);
}

void SessionNotifier::DeviceGone() {
  const FlintmarkHostCallbacks callbacks = Callbacks();
  if (callbacks.OnIdle) callbacks.OnIdle();
}

const char* SessionNotifier::AskPassword(int32_t triesLeft) {
  const FlintmarkHostCallbacks callbacks = Callbacks();
  return callbacks.GetPassword ? callbacks.GetPassword(triesLeft) : nullptr;
}

}  // namespace flintmark
