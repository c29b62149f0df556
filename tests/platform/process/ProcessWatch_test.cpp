/*
 * Opens handles on child processes by id and checks that they become signalled when the process
 * ends, and that bad ids or access rights are refused. The parameterised tests run once with the
 * watch's polling switch off and once with it on. They start a sleeper, open handles on it and
 * kill it; the child then stays a zombie until EndChild reaps it, which the tests use to tell an
 * ended process from one whose id is gone.
 */
#include "platform/process/ProcessWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/core/LastError.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"

extern char** environ;

namespace {

// Generous: the machine may be loaded; a wait that should end ends long
// before.
constexpr DWORD kLongWaitMs = 60000;

// The argument strings are writable arrays because posix_spawn takes pointers to non-const char.
// It returns its error number directly, so 0 means the child was started.
pid_t SpawnSleeper() {
  char sleepProgram[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleepProgram, seconds, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, sleepProgram, nullptr, nullptr, argv, environ), 0);
  return pid;
}

// Also fits a child that was killed before: a signal to a zombie does nothing, and waitpid then
// frees the id.
void EndChild(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

class ProcessWatchTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::SetProcessWatchPollingForTesting(GetParam()); }
  // The switch outlives the fixture, so it is put back for tests outside this suite.
  void TearDown() override { platform::SetProcessWatchPollingForTesting(false); }
};

TEST_P(ProcessWatchTest, HandleIsSignalledWhenTheProcessEnds) {
  const pid_t pid = SpawnSleeper();
  HANDLE process = win::OpenProcess(win::SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(process, 0), win::WAIT_TIMEOUT);

  // Waited for beside an event, as the server waits for its client.
  HANDLE exitEvent = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The process comes first, so WAIT_OBJECT_0 names it; the event would give one more.
  HANDLE both[] = {process, exitEvent};
  kill(pid, SIGKILL);  // left unreaped: a zombie has ended too
  EXPECT_EQ(win::WaitForMultipleObjects(2, both, FALSE, kLongWaitMs), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(process, 0), win::WAIT_OBJECT_0);  // stays signalled
  EndChild(pid);
  win::CloseHandle(exitEvent);
  win::CloseHandle(process);
}

TEST_P(ProcessWatchTest, ProcessThatEndedBeforeTheOpenIsSignalledAtOnce) {
  const pid_t pid = SpawnSleeper();
  kill(pid, SIGKILL);
  siginfo_t info{};
  // Wait until it has ended, without reaping it.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  HANDLE process = win::OpenProcess(win::SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(process, kLongWaitMs), win::WAIT_OBJECT_0);
  win::CloseHandle(process);
  EndChild(pid);

  // Reaped: no process has that id any more.
  win::SetLastError(0);
  EXPECT_EQ(win::OpenProcess(win::SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// Two handles share one process. Closing the first must leave the watch of the second working when
// the process ends.
TEST_P(ProcessWatchTest, HandleClosedWhileTheProcessRunsIsForgotten) {
  const pid_t pid = SpawnSleeper();
  HANDLE first = win::OpenProcess(win::SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  HANDLE second = win::OpenProcess(win::SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  win::CloseHandle(first);
  kill(pid, SIGKILL);
  EXPECT_EQ(win::WaitForSingleObject(second, kLongWaitMs), win::WAIT_OBJECT_0);
  win::CloseHandle(second);
  EndChild(pid);
}

// Bool() yields false, then true, matching the order in the name: pidfd first, then polling.
INSTANTIATE_TEST_SUITE_P(PidfdAndPolling, ProcessWatchTest, ::testing::Bool());

TEST(OpenProcessTest, RefusesBadIdsAndOtherAccess) {
  // As a signed 32-bit pid the last two are negative, and 0xFFFFFFFF is -1. System calls such as
  // kill read zero and negative values as groups of processes, so they must be turned down as ids.
  for (DWORD pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    win::SetLastError(0);
    EXPECT_EQ(win::OpenProcess(win::SYNCHRONIZE, FALSE, pid), nullptr) << pid;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER) << pid;
  }
  win::SetLastError(0);
  // The test's own process surely exists, so the refusal can only be about the access asked for.
  EXPECT_EQ(win::OpenProcess(0x1F0FFF, FALSE, static_cast<DWORD>(getpid())), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

}  // namespace
