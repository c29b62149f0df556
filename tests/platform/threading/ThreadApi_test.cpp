/*
 * Checks Win32-style threads on top of the system's own: suspended start, priority, exit codes,
 * queued APCs and thread ids. A thread routine gets a pointer to a struct on the test's stack and
 * writes what it sees into atomics there, which the test reads after waiting on the thread handle.
 * That wait must come before the test returns, or the thread would write into a dead stack frame.
 */
#include "platform/threading/ThreadApi.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/core/Handle.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"

namespace {

struct Probe {
  std::atomic<int> ran{0};
  std::atomic<DWORD> id{0};
  // Starts at a value that no test here sets as a priority, so a thread that never stored one is
  // noticed.
  std::atomic<int> priorityInside{-99};
};

unsigned RecordRun(void* raw) {
  auto* probe = static_cast<Probe*>(raw);
  probe->id = win::GetCurrentThreadId();
  probe->priorityInside = win::GetThreadPriority(win::GetCurrentThread());
  probe->ran = 1;
  return 42;
}

TEST(ThreadApi, SuspendedThreadWaitsForResumeAndSeesItsPriority) {
  Probe probe;
  DWORD id = 0;
  HANDLE thread = win::BeginThreadEx(nullptr, 0, RecordRun, &probe, win::CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // A suspended thread must not have begun: the wait runs out, ran stays 0 and the exit code reads
  // STILL_ACTIVE.
  EXPECT_EQ(win::WaitForSingleObject(thread, 50), win::WAIT_TIMEOUT);
  EXPECT_EQ(probe.ran.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);

  EXPECT_TRUE(win::SetThreadPriority(thread, win::THREAD_PRIORITY_LOWEST));
  // A refused priority must leave the LOWEST set just before in place, which the thread later
  // reads from inside.
  EXPECT_FALSE(win::SetThreadPriority(thread, 7));
  // The result is the suspend count before the call, so 1 means that this call set the thread
  // running.
  EXPECT_EQ(win::ResumeThread(thread), 1u);
  EXPECT_EQ(win::WaitForSingleObject(thread, win::INFINITE), win::WAIT_OBJECT_0);
  EXPECT_EQ(probe.ran.load(), 1);
  EXPECT_EQ(probe.id.load(), id);
  EXPECT_EQ(probe.priorityInside.load(), win::THREAD_PRIORITY_LOWEST);
  ASSERT_TRUE(win::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(win::GetThreadId(thread), id);
  EXPECT_TRUE(win::CloseHandle(thread));
}

TEST(ThreadApi, NullStartRoutineFailsWithErrno) {
  // This failure is reported through errno, so it is cleared first to be sure that EINVAL comes
  // from this call.
  errno = 0;
  EXPECT_EQ(win::BeginThreadEx(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(ThreadApi, CallsOnHandlesThatAreNoThreadsFail) {
  // A valid handle of the wrong kind. Each call has its own failure value: all bits set, the
  // priority error, or false.
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(win::ResumeThread(event), static_cast<DWORD>(-1));
  EXPECT_EQ(win::GetThreadPriority(event), win::THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(win::QueueUserAPC([](uintptr_t) {}, event, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::CloseHandle(event);
}

// The APC lambdas capture nothing, so they count in a global, which each test using it resets
// first.
std::atomic<int> g_apcCalls{0};

struct AlertableProbe {
  HANDLE ready;
  // Stays unsignalled, so that only an APC can end the wait.
  HANDLE never;
  std::atomic<DWORD> result{0};
};

unsigned AlertableWaiter(void* raw) {
  auto* probe = static_cast<AlertableProbe*>(raw);
  // Signalled just before the wait starts, so the APC may arrive shortly before it or during it.
  // Either way the alertable wait has to end.
  win::SetEvent(probe->ready);
  probe->result = win::WaitForSingleObjectEx(probe->never, win::INFINITE, TRUE);
  return 0;
}

TEST(ThreadApi, QueuedApcEndsAnAlertableWaitOnTheTargetThread) {
  g_apcCalls = 0;
  AlertableProbe probe{win::CreateEventA(nullptr, TRUE, FALSE, nullptr),
                       win::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = win::BeginThreadEx(nullptr, 0, AlertableWaiter, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(win::WaitForSingleObject(probe.ready, 5000), win::WAIT_OBJECT_0);
  ASSERT_TRUE(win::QueueUserAPC([](uintptr_t add) { g_apcCalls += static_cast<int>(add); }, thread, 3));
  ASSERT_EQ(win::WaitForSingleObject(thread, 10000), win::WAIT_OBJECT_0);
  EXPECT_EQ(probe.result.load(), win::WAIT_IO_COMPLETION);
  // The APC adds its argument, so 3 shows that it ran once and was handed the queued value.
  EXPECT_EQ(g_apcCalls.load(), 3);
  win::CloseHandle(thread);
  win::CloseHandle(probe.ready);
  win::CloseHandle(probe.never);
}

TEST(ThreadApi, ApcQueuedToTheOwnThreadRunsAtTheNextAlertableSleep) {
  g_apcCalls = 0;
  ASSERT_TRUE(win::QueueUserAPC([](uintptr_t) { ++g_apcCalls; }, win::GetCurrentThread(), 0));
  // A sleep that isn't alertable leaves the APC pending, hence the count of 0.
  EXPECT_EQ(win::SleepEx(0, FALSE), 0u);
  EXPECT_EQ(g_apcCalls.load(), 0);
  // Returns only because the APC is already queued; a lost one would leave the test hanging here.
  EXPECT_EQ(win::SleepEx(win::INFINITE, TRUE), win::WAIT_IO_COMPLETION);
  EXPECT_EQ(g_apcCalls.load(), 1);
}

}  // namespace

// The id is kept per thread; a forked child asks again for its own.
TEST(ThreadApi, CurrentThreadIdIsTheKernelsAlsoAfterFork) {
  const DWORD parent = win::GetCurrentThreadId();
  EXPECT_EQ(parent, static_cast<DWORD>(gettid()));
  const pid_t child = fork();
  if (child == 0) {
    const DWORD own = win::GetCurrentThreadId();
    // The child must match the kernel's id for itself and differ from the parent's, which it would
    // repeat if the kept id survived the fork.
    _exit(own == static_cast<DWORD>(gettid()) && own != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  DWORD other = 0;
  std::thread([&] { other = win::GetCurrentThreadId(); }).join();
  EXPECT_NE(other, parent);
}
