/*
 * Stops another thread by signalling it and copies its registers and stack while it is parked in
 * the signal handler. The two sides meet in one atomic state word, used as a futex: the caller
 * moves it from idle to requested, the handler to capturing and captured, the caller to released,
 * and the handler back to idle. A successful SuspendThreadForCapture must be followed by
 * ResumeCapturedThread, which gives up the capture lock.
 */
#include "platform/threadcapture/ThreadCapture.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/core/LastError.h"
#include "platform/crash/CrashSignals.h"
#include "platform/crash/SafeMemory.h"

namespace platform {

namespace {

enum State : uint32_t { kIdle, kRequested, kCapturing, kCaptured, kReleased };

constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorNotFound = 1168;  // ERROR_NOT_FOUND

// A std::mutex must be unlocked by the thread that locked it, so the thread that suspended must
// also resume.
std::mutex g_captureLock;  // held from suspension to resumption
std::atomic<uint32_t> g_state{kIdle};
std::atomic<int> g_target{0};
win::CONTEXT g_context;
unsigned char g_stack[kThreadSnapshotStackLimit];
size_t g_stackSize = 0;
uint64_t g_stackStart = 0;
std::once_flag g_handlerOnce;

int CaptureSignal() { return SIGRTMIN + 3; }

void FutexWake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

// Waits while the word holds value; false on time-out.
bool FutexWaitWhile(std::atomic<uint32_t>& word, uint32_t value, long timeoutMs) {
  // An absolute deadline keeps early wake-ups from stretching the wait. With 1500 ms at 10.7 s,
  // the nanoseconds reach 1.2e9 and carry over, giving 12.2 s.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (word.load() == value) {
    if (timeoutMs < 0) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
      continue;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) return word.load() != value;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, &left, nullptr, 0);
  }
  return true;
}

void OnCaptureSignal(int signal, siginfo_t* info, void* ucontext) {
  // The interrupted code may be about to read errno, so each way out puts it back.
  int savedErrno = errno;
  if (static_cast<int>(syscall(SYS_gettid)) != g_target.load()) {
    errno = savedErrno;
    return;
  }
  // Either this exchange or the caller's time-out moves the word away from requested, not both. A
  // late or stray signal fails here and touches no buffer.
  uint32_t expected = kRequested;
  if (!g_state.compare_exchange_strong(expected, kCapturing)) {
    errno = savedErrno;
    return;
  }
  win::EXCEPTION_RECORD record;
  ExceptionFromSignal(signal, info, ucontext, record, g_context);
  g_stackStart = g_context.Rsp & ~uint64_t{15};
  g_stackSize = SafeReadMemory(g_stackStart, g_stack, sizeof g_stack);
  g_state.store(kCaptured);
  FutexWake(g_state);
  // Parked until the caller has looked.
  FutexWaitWhile(g_state, kCaptured, -1);
  g_state.store(kIdle);
  FutexWake(g_state);
  errno = savedErrno;
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnCaptureSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(CaptureSignal(), &action, nullptr);
}

}  // namespace

bool ThreadSnapshot::Read(uint64_t address, void* out, size_t length) const {
  // Comparing by subtraction keeps address + length from wrapping. With 100 bytes copied, 10 bytes
  // at offset 90 pass and 11 do not.
  if (!stack || address < stackStart || address - stackStart > stackSize ||
      length > stackSize - (address - stackStart))
    return false;
  std::memcpy(out, stack + (address - stackStart), length);
  return true;
}

bool SuspendThreadForCapture(DWORD threadId, ThreadSnapshot& snapshot, DWORD timeoutMs) {
  if (threadId == 0 || static_cast<pid_t>(threadId) == static_cast<pid_t>(syscall(SYS_gettid))) {
    win::SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::call_once(g_handlerOnce, InstallHandler);
  g_captureLock.lock();
  g_target.store(static_cast<int>(threadId));
  g_state.store(kRequested);
  if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), CaptureSignal()) != 0) {
    g_state.store(kIdle);
    g_target.store(0);
    g_captureLock.unlock();
    win::SetLastError(kErrorNotFound);
    return false;
  }
  if (!FutexWaitWhile(g_state, kRequested, static_cast<long>(timeoutMs))) {
    // A handler that comes late finds no request and returns at once.
    uint32_t expected = kRequested;
    // If the exchange fails, the handler took the request just as time ran out, so the capture
    // goes on instead of being abandoned with a thread parked.
    if (g_state.compare_exchange_strong(expected, kIdle)) {
      g_target.store(0);
      g_captureLock.unlock();
      win::SetLastError(win::WAIT_TIMEOUT);
      return false;
    }
  }
  FutexWaitWhile(g_state, kCapturing, -1);
  snapshot.context = g_context;
  snapshot.stackStart = g_stackStart;
  // Points into the shared buffer, so the snapshot's stack is valid until the resume; the next
  // capture overwrites it.
  snapshot.stack = g_stack;
  snapshot.stackSize = g_stackSize;
  return true;
}

bool ResumeCapturedThread() {
  if (g_state.load() != kCaptured) return false;
  g_state.store(kReleased);
  FutexWake(g_state);
  // Wait until the thread has left the handler so the next capture starts
  // clean.
  FutexWaitWhile(g_state, kReleased, 5000);
  g_target.store(0);
  g_captureLock.unlock();
  return true;
}

}  // namespace platform
