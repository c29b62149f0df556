/*
 * Starts, signals and inspects one Win32-style thread for the classes that wrap it. Begin creates
 * the thread suspended, gives it a package with a reference to the control state, and only then
 * lets it run. Stopping takes two calls in order: SignalAndWait, which needs the open handle, then
 * CloseThreadHandle. The requested priority is stored apart from the handle, so it can be set
 * before a start and carries over to the next one.
 */
#include "foundation/threads/WorkerThreadCore.h"

#include <cerrno>

#include "platform/core/Handle.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

int Win32PriorityFor(int32_t priority) {
  if (priority < -2) return win::THREAD_PRIORITY_IDLE;
  if (priority > 2) return win::THREAD_PRIORITY_TIME_CRITICAL;
  return priority;
}

// Not an exact inverse of Win32PriorityFor: a request of 5 becomes time-critical and reads back as
// 100.
int32_t PriorityFromWin32(int priority) {
  if (priority == win::THREAD_PRIORITY_IDLE) return -100;
  if (priority == win::THREAD_PRIORITY_TIME_CRITICAL) return 100;
  if (priority >= -2 && priority <= 2) return priority;
  return 0;
}

}  // namespace

WorkerThreadCore::WorkerThreadCore(const char* name) : control_(std::make_shared<ThreadControl>()) {
  if (name) {
    control_->hasName = true;
    control_->name = name;
  }
}

WorkerThreadCore::~WorkerThreadCore() = default;

bool WorkerThreadCore::Begin(unsigned (*startRoutine)(void*), void* owner) {
  if (control_.use_count() > 1) {
    // A thread given up after a stop time-out still holds the old control
    // state; the new thread gets its own so the two never share a stop event.
    auto fresh = std::make_shared<ThreadControl>();
    fresh->hasName = control_->hasName;
    fresh->name = control_->name;
    control_ = std::move(fresh);
  }
  control_->stopEvent.Reset();
  auto* package = new ThreadStartPackage{owner, control_};
  handle_ = win::BeginThreadEx(nullptr, 0, startRoutine, package, win::CREATE_SUSPENDED, &id_);
  if (handle_ == nullptr) {
    int error = errno;
    // No thread exists to delete the package, so it is freed here, with errno saved because the
    // delete may change it.
    delete package;
    errno = error;
    return false;
  }
  if (priority_ != 0) win::SetThreadPriority(handle_, Win32PriorityFor(priority_));
  win::ResumeThread(handle_);
  return true;
}

bool WorkerThreadCore::SignalAndWait(DWORD timeoutMs) {
  control_->stopEvent.Set();
  return win::WaitForSingleObject(handle_, timeoutMs) == win::WAIT_OBJECT_0;
}

void WorkerThreadCore::CloseThreadHandle() {
  if (handle_) win::CloseHandle(handle_);
  handle_ = nullptr;
}

bool WorkerThreadCore::IsRunning() const {
  // A zero time-out only polls: the handle stays unsignalled until the thread ends.
  return handle_ != nullptr && win::WaitForSingleObject(handle_, 0) == win::WAIT_TIMEOUT;
}

void WorkerThreadCore::SetPriority(int32_t priority) {
  priority_ = priority;
  if (handle_) win::SetThreadPriority(handle_, Win32PriorityFor(priority));
}

int32_t WorkerThreadCore::GetPriority() const {
  if (!handle_) return priority_;
  return PriorityFromWin32(win::GetThreadPriority(handle_));
}
