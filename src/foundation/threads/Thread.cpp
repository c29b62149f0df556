/*
 * Runs a derived class's Run on a thread of its own and ends it through the stop event in core_.
 * Start hands ThreadProc to core_; ThreadProc unpacks its start package, registers the thread with
 * the logger and calls Run. The stopping methods, except SignalStop, meet in StopImpl, which
 * signals, waits and then either releases or keeps the thread handle.
 */
#include "foundation/threads/Thread.h"

#include <cerrno>
#include <memory>

#include "foundation/text/WideToNarrow.h"
#include "foundation/diagnostics/LoggerHooks.h"
#include "platform/crash/CrashSignals.h"

Thread::Thread() : core_(nullptr) {}

Thread::Thread(const char* name) : core_(name) {}

// The converter is a temporary that wipes and frees its text at the end of this initialiser, so
// core_ must have copied the name by then.
Thread::Thread(const WCHAR* name) : core_(WideToNarrow(name, false).Text()) {}

Thread::~Thread() { Thread::StopImpl(-1, false, nullptr); }

bool Thread::Start() {
  if (core_.Started()) return false;
  if (!core_.Begin(&Thread::ThreadProc, this)) {
    HookedDebugLog(1, "Thread::Start() - begin thread call failed, errno=%d", errno);
    return false;
  }
  return true;
}

void Thread::Stop(int32_t timeoutMs) { StopImpl(timeoutMs, false, nullptr); }

// The qualified call skips a derived class's override of the timed Stop.
void Thread::Stop() { Thread::Stop(-1); }

void Thread::SignalStop() { core_.StopEvent().Set(); }

void Thread::StopAndReport(int32_t timeoutMs, bool* stopped) { StopImpl(timeoutMs, true, stopped); }

void Thread::StopImpl(int32_t timeoutMs, bool keepOnTimeout, bool* stopped) {
  if (stopped) *stopped = true;
  if (!core_.Started()) return;
  // A timeout of -1 becomes 0xFFFFFFFF here, which is INFINITE.
  if (!core_.SignalAndWait(static_cast<DWORD>(timeoutMs))) {
    const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(core_.Handle()));
    const auto timeout = static_cast<int64_t>(timeoutMs);
    if (keepOnTimeout) {
      HookedDebugLog(1, "Thread::Stop() - Timeout exceeded.  Thread not stopped. thread Id=0x%X, Handle=0x%I64x, timeout=%I64d ms",
               core_.Id(), handle, timeout);
      if (stopped) *stopped = false;
      return;
    }
    HookedDebugLog(1, "Thread::Stop() - hung thread Id=0x%X, Handle=0x%I64x, timeout=%I64d ms", core_.Id(), handle, timeout);
  }
  // Reached by a thread that ended and by a hung one that is given up; the latter may still be
  // running.
  core_.CloseThreadHandle();
}

bool Thread::IsRunning() const { return core_.IsRunning(); }

void Thread::SetPriority(int32_t priority) { core_.SetPriority(priority); }

int32_t Thread::GetPriority() const { return core_.GetPriority(); }

unsigned Thread::ThreadProc(void* raw) {
  // Without a stack of its own for the fault handler, running out of this
  // thread's stack would end the process without a report.
  platform::EnsureAltSignalStack();
  // Owns the package from here on, so the early return frees it as well.
  std::unique_ptr<ThreadStartPackage> package(static_cast<ThreadStartPackage*>(raw));
  if (!package || !package->owner) return 0;
  // Our own reference: the control state outlives an owner that gave the
  // thread up after a stop time-out.
  std::shared_ptr<ThreadControl> control = package->control;
  auto* self = static_cast<Thread*>(package->owner);
  package.reset();
  HookedRegisterThread(control->hasName ? control->name.c_str() : "Unnamed");
  try {
    self->Run();
  } catch (...) {
    // The logger entry is taken back before the exception goes on, since the line after the try
    // block is then not reached.
    HookedUnregisterThread();
    throw;
  }
  HookedUnregisterThread();
  return 0;
}
