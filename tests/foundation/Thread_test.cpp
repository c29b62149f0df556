/*
 * Drives the Thread and tmpThread base classes through small subclasses whose bodies wait for the
 * stop event, return at once, or hold out until the test releases them. The tests call Start, Stop
 * and StopAndReport and check the handle, the priority and the running state around those calls.
 * What was logged or registered is read back from the ThreadLog() double, which outlives a single
 * test. It is therefore read under its lock, and a test that counts registrations clears them or
 * notes the size first.
 */
#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "ThreadLogDouble.h"
#include "foundation/tmpThread.h"
#include "platform/core/Handle.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// Runs until its stop event is set.
class StoppableThread : public Thread {
 public:
  using Thread::Thread;
  // Stopping here, not in the base destructor, matters: once this destructor ends, the atomics and
  // the Run override that the body uses are gone.
  ~StoppableThread() override { Stop(); }
  std::atomic<int> runs{0};
  // -999 means that the body has not stored its priority yet; the priority test polls for the
  // change.
  std::atomic<int> priorityInside{-999};

 protected:
  void Run() override {
    ++runs;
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
  // Unlike the other subclasses this one has no destructor that stops the thread, so a test can
  // destroy the object while the body is still waiting.
  explicit HungThread(SyncEvent& release) : Thread("Hung"), release_(release) {}
  // Set it before Start, because Run copies the pointer once. Left null, no result is stored.
  std::atomic<bool>* done = nullptr;
  SyncEvent entered{true, false};

 protected:
  void Run() override {
    // Both are copied to locals before the wait, since members must not be read once the object
    // may have been freed.
    SyncEvent& stop = StopEvent();
    std::atomic<bool>* finished = done;
    entered.Set();
    release_.Wait(UINT64_MAX);
    // The object may be gone here; only the stop event and the flag are used.
    bool signalled = stop.IsSignalled();
    if (finished) finished->store(signalled);
  }

 private:
  SyncEvent& release_;
};

// Searches the whole record because the matching call need not be the last one. The handle is not
// compared, just required to be non-zero.
bool LoggedHung(int64_t timeout, uint32_t id) {
  std::lock_guard<std::mutex> guard(ThreadLog().lock);
  for (const RecordedLogCall& call : ThreadLog().calls)
    if (call.level == 1 && call.format == "Thread::Stop() - hung thread Id=0x%X, Handle=0x%I64x, timeout=%I64d ms" &&
        call.timeout == timeout && call.id == id && call.handle != 0)
      return true;
  return false;
}

TEST(Thread, StartIsRefusedUntilStopEvenAfterTheBodyReturned) {
  QuickThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  // Gives the body up to 5000 sleeps of 1 ms, so a thread that never finishes fails the next check
  // instead of hanging the test.
  for (int i = 0; i < 5000 && thread.IsRunning(); ++i) SleepMilliseconds(1);
  EXPECT_FALSE(thread.IsRunning());
  // A finished body does not make the object idle; Start is refused until Stop has been called.
  EXPECT_FALSE(thread.Start());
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
  // The counter is not reset between starts, so two starts give 2.
  EXPECT_EQ(thread.runs.load(), 2);
}

TEST(Thread, NamesAreRegisteredAndUnnamedThreadsAsUnnamed) {
  {
    std::lock_guard<std::mutex> guard(ThreadLog().lock);
    // Cleared so that indexes 0 and 1 below belong to the threads started here.
    ThreadLog().registered.clear();
    ThreadLog().unregistered = 0;
  }
  StoppableThread named("Named worker");
  StoppableThread unnamed;
  StoppableThread nullName(static_cast<const char*>(nullptr));
  StoppableThread wideName(u"Wide \u00e9");
  StoppableThread wideNull(static_cast<const WCHAR*>(nullptr));
  EXPECT_STREQ(named.Name(), "Named worker");
  EXPECT_EQ(nullName.Name(), nullptr);
  EXPECT_EQ(wideNull.Name(), nullptr);
  ASSERT_NE(wideName.Name(), nullptr);
  // The comparison stops after the five ASCII characters, which leaves the narrow form of the
  // accented letter open.
  EXPECT_EQ(std::string(wideName.Name()).substr(0, 5), "Wide ");
  named.Start();
  named.Stop();
  unnamed.Start();
  unnamed.Stop();
  std::lock_guard<std::mutex> guard(ThreadLog().lock);
  // Five objects exist but just two were started: constructing a thread registers nothing.
  ASSERT_EQ(ThreadLog().registered.size(), 2u);
  EXPECT_EQ(ThreadLog().registered[0], "Named worker");
  EXPECT_EQ(ThreadLog().registered[1], "Unnamed");
  EXPECT_EQ(ThreadLog().unregistered, 2);
}

TEST(Thread, PriorityScaleIsAppliedBeforeTheBodyRunsAndReadBack) {
  StoppableThread thread;
  EXPECT_EQ(thread.GetPriority(), 0);
  thread.SetPriority(5);
  EXPECT_EQ(thread.GetPriority(), 5);  // stored while idle
  ASSERT_TRUE(thread.Start());
  while (thread.priorityInside.load() == -999) SleepMilliseconds(1);
  // The idle object kept the raw 5, but with a thread running the value comes back on another
  // scale: 5 reads as 100 and -7 as -100, while -2 stays -2.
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
  SyncEvent release(true, false);
  std::atomic<bool> sawStop{false};
  auto thread = std::make_unique<HungThread>(release);
  thread->done = &sawStop;
  ASSERT_TRUE(thread->Start());
  // Waits until the body has taken its stop event; stopping earlier could free the object before
  // the locals are filled.
  ASSERT_EQ(thread->entered.Wait(10000), 1);
  HANDLE handle = thread->ThreadHandle();
  DWORD id = thread->ThreadId();
  // The duplicate keeps the thread waitable after Stop has cleared the object's own handle.
  HANDLE watch = win::DuplicateHandle(handle);
  thread->Stop(0);
  EXPECT_TRUE(LoggedHung(0, id));
  EXPECT_EQ(thread->ThreadHandle(), nullptr);  // idle again
  thread.reset();                              // freed while its thread still runs

  release.Set();
  // The thread must have ended before sawStop is read, and before it and the release event go out
  // of scope.
  EXPECT_EQ(win::WaitForSingleObject(watch, 10000), win::WAIT_OBJECT_0);
  win::CloseHandle(watch);
  EXPECT_TRUE(sawStop.load());
}

TEST(Thread, StopAndReportKeepsAHungThreadHeld) {
  SyncEvent release(true, false);
  HungThread thread(release);
  ASSERT_TRUE(thread.Start());
  bool stopped = true;
  // In contrast to Stop(0), a timeout here leaves the handle in place, so the object still counts
  // as started and a new Start is refused. The flag starts as true so that the call has to write
  // false.
  thread.StopAndReport(0, &stopped);
  EXPECT_FALSE(stopped);
  EXPECT_NE(thread.ThreadHandle(), nullptr);
  EXPECT_FALSE(thread.Start());
  {
    std::lock_guard<std::mutex> guard(ThreadLog().lock);
    EXPECT_EQ(ThreadLog().calls.back().format,
              "Thread::Stop() - Timeout exceeded.  Thread not stopped. thread Id=0x%X, Handle=0x%I64x, timeout=%I64d ms");
  }
  release.Set();
  // With the body released, a second call on the same object can complete the stop and clear the
  // handle.
  thread.StopAndReport(-1, &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(thread.ThreadHandle(), nullptr);
  StoppableThread idle;
  stopped = false;
  // An object that was never started reports itself as stopped.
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
  size_t before;
  {
    std::lock_guard<std::mutex> guard(ThreadLog().lock);
    // Only the size is noted, not cleared, because an unchanged count is enough to show that this
    // class registers nothing.
    before = ThreadLog().registered.size();
  }
  PlainWorker worker;
  worker.SetPriority(-1);
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Start());
  EXPECT_EQ(worker.GetPriority(), -1);
  worker.Stop(10000);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.runs.load(), 1);
  std::lock_guard<std::mutex> guard(ThreadLog().lock);
  EXPECT_EQ(ThreadLog().registered.size(), before);
}

}  // namespace
