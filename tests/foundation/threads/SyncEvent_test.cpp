/*
 * Exercises SyncEvent and RecursiveMutex on real threads and in a forked child. The event's waits
 * give 1 when signalled, 0 on timeout and -1 on failure, while a wait on several events gives the
 * one-based place of the signalled one, or -2 when an APC ended it. Most tests set the state first
 * and then wait with a zero or short timeout; the waits without limit depend on a signal or an APC
 * that is certain to come.
 */
#include "foundation/threads/SyncEvent.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/threads/RecursiveMutex.h"
#include "platform/core/LastError.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

TEST(SyncEvent, WaitResultsAndTheTwoTimeoutForms) {
  SyncEvent event(true, false);
  ASSERT_NE(event.Handle(), nullptr);
  EXPECT_FALSE(event.IsSignalled());
  EXPECT_EQ(event.Wait(0), 0);
  // 2^32 + 5 keeps its low 32 bits: about 5 ms.
  ULONGLONG before = win::GetTickCount64();
  EXPECT_EQ(event.Wait((uint64_t{1} << 32) + 5), 0);
  // The bound is far above 5 ms so that a slow machine passes, yet a wait using all 64 bits would
  // last for weeks.
  EXPECT_LT(win::GetTickCount64() - before, 3000u);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(UINT64_MAX), 1);
  EXPECT_EQ(event.Wait32(0), 1);
  EXPECT_TRUE(event.IsSignalled());
  EXPECT_TRUE(event.Reset());
  EXPECT_FALSE(event.IsSignalled());

  // Default construction makes no event, so waiting fails with -1 and closing reports 0 until
  // Create succeeds. Create takes manual reset first and the initial state second.
  SyncEvent none;
  EXPECT_EQ(none.Wait(0), -1);
  EXPECT_EQ(none.Close(), 0);
  EXPECT_FALSE(none.IsSignalled());
  EXPECT_FALSE(none.CreateNamed(nullptr, true, false, nullptr));
  EXPECT_FALSE(none.Open(nullptr));
  EXPECT_TRUE(none.Create(false, true));
  EXPECT_EQ(none.Wait(0), 1);
  EXPECT_EQ(none.Wait(0), 0);  // auto reset
}

TEST(SyncEvent, AllBitsSetWaitsWithoutLimit) {
  SyncEvent event(false, false);
  // The wait most likely begins before the event is set. If the setter wins, the auto-reset event
  // stays signalled and the wait still gives 1.
  std::thread setter([&] {
    SleepMilliseconds(50);
    event.Set();
  });
  EXPECT_EQ(event.Wait(UINT64_MAX), 1);
  setter.join();
}

TEST(SyncEvent, WaitForMultipleGivesOneBasedIndexesAndFailures) {
  SyncEvent a(true, false), b(true, false), c(true, false);
  SyncEvent* three[] = {&a, &b, &c};
  EXPECT_EQ(SyncEvent::WaitForMultiple(3, three, 0, false), 0);
  c.Set();
  EXPECT_EQ(SyncEvent::WaitForMultiple(3, three, 1000, false), 3);
  EXPECT_EQ(SyncEvent::WaitForMultiple32(3, three, 1000, false), 3);

  SyncEvent* many[65];
  // Each slot names the same manual-reset event, which is still set, so the first place satisfies
  // the wait. The counts 64 and 65 then test the limit itself.
  for (SyncEvent*& slot : many) slot = &c;
  EXPECT_EQ(SyncEvent::WaitForMultiple(64, many, 0, false), 1);
  EXPECT_EQ(SyncEvent::WaitForMultiple(65, many, 0, false), -1);
  EXPECT_EQ(SyncEvent::WaitForMultiple(500, many, 0, false), -1);
  SyncEvent none;
  SyncEvent* withNull[] = {&a, &none};
  EXPECT_EQ(SyncEvent::WaitForMultiple(2, withNull, 0, false), -1);
}

TEST(SyncEvent, AlertableWaitEndedByAnApcGivesMinusTwo) {
  SyncEvent never(true, false);
  SyncEvent* one[] = {&never};
  // Static because a lambda converts to a plain function pointer only without captures. It is
  // cleared below so that a repeated run in the same process starts from zero.
  static std::atomic<int> calls;
  calls = 0;
  // The APC is queued to the calling thread itself and runs once that thread waits alertably, so
  // the endless wait returns although the event is never set.
  ASSERT_TRUE(win::QueueUserAPC([](uintptr_t) { ++calls; }, win::GetCurrentThread(), 0));
  EXPECT_EQ(SyncEvent::WaitForMultiple(1, one, UINT64_MAX, true), -2);
  EXPECT_EQ(calls.load(), 1);
}

TEST(SyncEvent, NamedEventSetInAChildProcessWakesTheWait) {
  // The process id keeps simultaneous runs of this test from sharing one event.
  const std::string name = "loader-syncevent-test-" + std::to_string(getpid());
  SyncEvent event;
  ASSERT_TRUE(event.CreateNamed(name.c_str(), false, false, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  // Asks for a manual-reset, signalled event, but the name already belongs to an auto-reset,
  // unsignalled one.
  SyncEvent same(name.c_str(), true, true);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(same.IsSignalled());  // the existing event's state counts

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SyncEvent opened;
    // _exit skips the exit handlers and stream buffers copied from the parent, and the exit code
    // carries the child's result back.
    _exit(opened.Open(name.c_str()) && opened.Set() ? 0 : 1);
  }
  EXPECT_EQ(event.Wait(20000), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(event.Wait(0), 0);  // auto reset: one wake

  SyncEvent missing;
  EXPECT_FALSE(missing.Open("loader-syncevent-test-missing-name"));
}

TEST(RecursiveMutex, ReentrantLockRecordsOwnerAndCount) {
  RecursiveMutex mutex;
  mutex.Lock();
  mutex.Lock();
  mutex.Unlock();
  EXPECT_EQ(mutex.Count(), 1);
  EXPECT_EQ(mutex.Owner(), win::GetCurrentThreadId());

  // Another thread can neither release it nor get it while it is held.
  std::atomic<bool> got{false};
  std::thread other([&] {
    // This thread does not own the mutex, so the call must leave the count at 1; otherwise the
    // Lock after it would succeed too early.
    mutex.Unlock();
    mutex.Lock();
    got = true;
    mutex.Unlock();
  });
  // Gives the other thread time to reach its Lock. If it is slow to start, the check below still
  // holds, so the pause cannot cause a false failure.
  SleepMilliseconds(30);
  EXPECT_FALSE(got.load());
  EXPECT_EQ(mutex.Count(), 1);
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(mutex.Count(), 0);
  EXPECT_EQ(mutex.Owner(), 0u);
  mutex.Unlock();  // without a lock: nothing
  EXPECT_EQ(mutex.Count(), 0);
}

}  // namespace
