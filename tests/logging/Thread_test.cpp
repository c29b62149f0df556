/*
 * Exercises the start, stop, naming and priority behaviour of the thread base classes with small
 * bodies that wait, return at once or ignore the stop request. Bodies report back through atomics
 * and events, and tests wait for those reports before they check what a running thread has done. A
 * thread counts as held from Start until a successful stop, even when its body has already
 * returned. The hung-thread tests rely on a strict order, because there the body can outlive the
 * object that started it.
 */
#include "foundation/threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "foundation/threads/tmpThread.h"
#include "logging/DebugLogCaptureSink.h"
#include "logging/debuglog/ThreadNameRegistry.h"
#include "platform/format/Printf.h"
#include "platform/core/Handle.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// Runs until its stop event is set.
class StoppableThread : public Thread {
 public:
  using Thread::Thread;
  // The body uses runs and priorityInside, so it must have ended before these members are
  // destroyed.
  ~StoppableThread() override { Stop(); }
  std::atomic<int> runs{0};
  // The start value marks that the body has not reported yet. It lies outside the values the tests
  // expect, so a test can poll until it changes.
  std::atomic<int> priorityInside{-999};

 protected:
  void Run() override {
    ++runs;
    // Read on the thread itself, which shows the priority was in place before the body began.
    priorityInside = GetPriority();
    StopEvent().Wait(UINT64_MAX);
  }
};

// Returns at once.
class QuickThread : public Thread {
 public:
  QuickThread() : Thread("Quick") {}
  ~QuickThread() override { Stop(); }

 protected:
  void Run() override {}
};

// Ignores its stop event until released; then looks at the stop event it
// took before, which must still be alive even if the object is gone.
class HungThread : public Thread {
 public:
  // This class has no destructor that stops the thread, so the object can be deleted while the
  // body is still running. A test that keeps the object has to release the body and stop it
  // itself.
  explicit HungThread(SyncEvent& release) : Thread("Hung"), release_(release) {}
  std::atomic<bool>* done = nullptr;
  SyncEvent entered{true, false};

 protected:
  void Run() override {
    // Everything the body needs later is copied into locals first. After release.Wait a use of
    // done or release_ would read a member of an object that may be freed.
    SyncEvent& stop = StopEvent();
    std::atomic<bool>* finished = done;
    // Taken before `entered` is set: the test may destroy this object then.
    SyncEvent& release = release_;
    entered.Set();
    release.Wait(UINT64_MAX);
    // The object may be gone here; only the stop event and the flag are used.
    bool signalled = stop.IsSignalled();
    // Stores whether the stop request was visible, not merely that the body has ended.
    if (finished) finished->store(signalled);
  }

 private:
  SyncEvent& release_;
};

// Both id and name must match, because a system may give the id of an ended thread to a new one.
bool IsRegistered(DWORD id, const std::string& name) {
  bool found = false;
  ThreadNameRegistry::Instance()->ForEach([&](DWORD threadId, const std::string& threadName) {
    if (threadId == id && threadName == name) found = true;
  });
  return found;
}

TEST(Thread, StartIsRefusedUntilStopEvenAfterTheBodyReturned) {
  QuickThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  // Waits up to 5000 rounds of about 1 ms for the body to return, so a thread that never ends
  // fails the check below and does not hang the test.
  for (int i = 0; i < 5000 && thread.IsRunning(); ++i) SleepMilliseconds(1);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Start());
  // The body is over, but Stop is still needed: it gives up the finished thread, and only then is
  // Start accepted again.
  thread.Stop();
  EXPECT_TRUE(thread.Start());
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, StopSignalsTheBodyAndAThreadCanStartAgain) {
  StoppableThread thread("Worker");
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  thread.Stop(10000);
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  // Two runs show that the second Start entered the body again and that the earlier stop request
  // did not stick.
  EXPECT_EQ(thread.runs.load(), 2);
}

TEST(Thread, NamesAreRegisteredAndUnnamedThreadsAsUnnamed) {
  // Created before the threads start, so that the registration lines written at their start are
  // captured too.
  RunningDebugLogger log;
  StoppableThread named("Named worker");
  StoppableThread unnamed;
  StoppableThread nullName(static_cast<const char*>(nullptr));
  StoppableThread wideName(u"Wide \u00e9");
  StoppableThread wideNull(static_cast<const WCHAR*>(nullptr));
  EXPECT_STREQ(named.Name(), "Named worker");
  EXPECT_EQ(nullName.Name(), nullptr);
  EXPECT_EQ(wideNull.Name(), nullptr);
  ASSERT_NE(wideName.Name(), nullptr);
  // Only the ASCII part is compared, so the test does not depend on how the last character is
  // converted.
  EXPECT_EQ(std::string(wideName.Name()).substr(0, 5), "Wide ");

  ASSERT_TRUE(named.Start());
  ASSERT_TRUE(unnamed.Start());
  while (named.runs.load() == 0 || unnamed.runs.load() == 0) SleepMilliseconds(1);
  EXPECT_TRUE(IsRegistered(named.ThreadId(), "Named worker"));
  EXPECT_TRUE(IsRegistered(unnamed.ThreadId(), "Unnamed"));
  // The ids are kept in locals because the checks after Stop still need them.
  const DWORD namedId = named.ThreadId();
  const DWORD unnamedId = unnamed.ThreadId();
  named.Stop();
  unnamed.Stop();
  EXPECT_FALSE(IsRegistered(namedId, "Named worker"));
  log.Stop();

  EXPECT_TRUE(log.sink.Contains(
      platform::Format(u"[DIAG] EVENT=Register_thread, THREADID=0x%X, THREADNAME=\"Named worker\"", namedId)));
  EXPECT_TRUE(log.sink.Contains(
      platform::Format(u"[DIAG] EVENT=Register_thread, THREADID=0x%X, THREADNAME=\"Unnamed\"", unnamedId)));
  EXPECT_TRUE(log.sink.Contains(
      platform::Format(u"[DIAG] EVENT=Unregister_thread, THREADID=0x%X, THREADNAME=\"Unnamed\"", unnamedId)));
}

TEST(Thread, PriorityScaleIsAppliedBeforeTheBodyRunsAndReadBack) {
  StoppableThread thread;
  EXPECT_EQ(thread.GetPriority(), 0);
  thread.SetPriority(5);
  // While idle the object returns the plain number it was given. Once the thread runs, the same 5
  // reads back as 100, and -7 as -100, while -2 stays as it is.
  EXPECT_EQ(thread.GetPriority(), 5);  // stored while idle
  ASSERT_TRUE(thread.Start());
  while (thread.priorityInside.load() == -999) SleepMilliseconds(1);
  EXPECT_EQ(thread.priorityInside.load(), 100);
  EXPECT_EQ(thread.GetPriority(), 100);
  thread.SetPriority(-7);
  EXPECT_EQ(thread.GetPriority(), -100);
  thread.SetPriority(-2);
  EXPECT_EQ(thread.GetPriority(), -2);
  thread.SetPriority(100);
  EXPECT_EQ(thread.GetPriority(), 100);
  thread.Stop();
}

TEST(Thread, StopThatTimesOutLogsAHungThreadAndOutlivesTheObject) {
  RunningDebugLogger log;
  SyncEvent release(true, false);
  std::atomic<bool> sawStop{false};
  auto thread = std::make_unique<HungThread>(release);
  thread->done = &sawStop;
  ASSERT_TRUE(thread->Start());
  // Waiting for entered guarantees that the body has taken its locals. Without it the object could
  // be freed while the body still reads its members.
  ASSERT_EQ(thread->entered.Wait(10000), 1);
  HANDLE handle = thread->ThreadHandle();
  DWORD id = thread->ThreadId();
  // Stop makes the object forget its handle, so a duplicate is needed to wait for the thread
  // later.
  HANDLE watch = win::DuplicateHandle(handle);
  // With a timeout of 0 the stop request is set and the wait gives up at once, since the body is
  // still held by release.
  thread->Stop(0);
  log.Stop();
  EXPECT_TRUE(log.sink.Contains(platform::Format(u"Thread::Stop() - hung thread Id=0x%X, Handle=0x%I64x, timeout=0 ms",
                                                 id, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)))));
  EXPECT_EQ(thread->ThreadHandle(), nullptr);  // idle again
  thread.reset();                              // freed while its thread still runs

  // Released only after the object is gone, so the body's look at the stop event really happens
  // without its owner.
  release.Set();
  // The body uses release and sawStop, which live in this function, so the thread must end before
  // the test returns.
  EXPECT_EQ(win::WaitForSingleObject(watch, 10000), win::WAIT_OBJECT_0);
  win::CloseHandle(watch);
  EXPECT_TRUE(sawStop.load());
}

TEST(Thread, StopAndReportKeepsAHungThreadHeld) {
  RunningDebugLogger log;
  SyncEvent release(true, false);
  HungThread thread(release);
  ASSERT_TRUE(thread.Start());
  // Preset to the opposite of the expected result, so the check fails if StopAndReport leaves the
  // flag untouched.
  bool stopped = true;
  thread.StopAndReport(0, &stopped);
  EXPECT_FALSE(stopped);
  // Unlike Stop, a timed-out StopAndReport keeps the handle. The thread can be stopped again
  // later, and Start stays refused until then.
  EXPECT_NE(thread.ThreadHandle(), nullptr);
  EXPECT_FALSE(thread.Start());
  log.Stop();
  EXPECT_EQ(log.sink.CountStartingWith(u"Thread::Stop() - Timeout exceeded.  Thread not stopped. thread Id=0x"), 1u);
  release.Set();
  // Here -1 waits without a limit, which ends because the body was released just before.
  thread.StopAndReport(-1, &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(thread.ThreadHandle(), nullptr);
  StoppableThread idle;
  stopped = false;
  idle.StopAndReport(0, &stopped);
  EXPECT_TRUE(stopped);
}

class PlainWorker : public tmpThread {
 public:
  PlainWorker() : tmpThread("plain") {}
  ~PlainWorker() override { Stop(); }
  std::atomic<int> runs{0};

 protected:
  void Run() override {
    ++runs;
    StopEvent().Wait32(0xFFFFFFFF);
  }
};

TEST(TmpThread, StartsStopsAndRegistersNothing) {
  PlainWorker worker;
  worker.SetPriority(-1);
  ASSERT_TRUE(worker.Start());
  // The refused second Start must not run the body again, which the final count of 1 confirms.
  EXPECT_FALSE(worker.Start());
  while (worker.runs.load() == 0) SleepMilliseconds(1);
  EXPECT_FALSE(IsRegistered(worker.ThreadId(), "plain"));
  // -1 reads back unchanged from the running thread, though it was set before Start.
  EXPECT_EQ(worker.GetPriority(), -1);
  worker.Stop(10000);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.runs.load(), 1);
}

}  // namespace
