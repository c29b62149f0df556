/*
 * Tests timers in two ways. The TimerThreadService tests use the shared instance and the real
 * clock, and wait on events that the callbacks set. The FrozenTimerThread tests start a service of
 * their own with a tick counter that moves only when the test changes it, so positions, due times
 * and remaining times can be checked exactly. The heap numbers its places from 1, and a timer
 * outside it has position 0.
 */
#include "foundation/threads/TimerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "platform/threading/Wait.h"

namespace {

// Atomic because the test changes it while the started service is running.
std::atomic<DWORD> g_frozenTicks{0};
DWORD FrozenTicks() { return g_frozenTicks.load(); }

// A started service of our own, so heap tests do not depend on the global
// instance; the tick counter is frozen so nothing falls due by itself.
class FrozenTimerThread : public testing::Test {
 protected:
  void SetUp() override {
    g_frozenTicks = 0xFFFFFF00u;  // just before the 32-bit wrap
    TimerThread::SetTickSource(&FrozenTicks);
    ASSERT_TRUE(service_.Start());
  }
  void TearDown() override {
    // Stopping comes first, so that the running service does not see the ticks jump from the
    // frozen value to the real clock.
    service_.Stop();
    TimerThread::SetTickSource(nullptr);
  }
  TimerThread service_;
};

class RecordingTimer : public Timer {
 public:
  explicit RecordingTimer(int32_t period) : Timer(period) {}
  void OnTimer() override {
    // Written before the event is set, so a test that has waited on fired can read it without a
    // lock.
    calledOn = std::this_thread::get_id();
    fired.Set();
  }
  std::thread::id calledOn;
  SyncEvent fired{true, false};
};

TEST(TimerThreadService, DueTimerRunsOnTheTimerThread) {
  TimerThreadUser user;
  RecordingTimer a(0);
  RecordingTimer b(0);
  ASSERT_TRUE(TimerThread::AddTimer(&a));
  ASSERT_TRUE(TimerThread::AddTimer(&b));
  EXPECT_EQ(a.fired.Wait(10000), 1);
  EXPECT_EQ(b.fired.Wait(10000), 1);
  EXPECT_NE(a.calledOn, std::this_thread::get_id());
  EXPECT_EQ(a.calledOn, b.calledOn);
  EXPECT_FALSE(a.queued);
  EXPECT_TRUE(TimerThread::IsInstanceHeapValid());
}

TEST(TimerThreadService, RepeatingTimerReschedulesFromItsCallback) {
  // With a period of 1 the callback adds its own timer again after runs one and two; the third run
  // sets done instead, so the count ends at exactly 3.
  struct Repeating : Timer {
    Repeating() : Timer(1) {}
    void OnTimer() override {
      if (++runs < 3)
        TimerThread::AddTimer(this);
      else
        done.Set();
    }
    std::atomic<int> runs{0};
    SyncEvent done{true, false};
  } timer;
  TimerThreadUser user;
  ASSERT_TRUE(TimerThread::AddTimer(&timer));
  EXPECT_EQ(timer.done.Wait(10000), 1);
  EXPECT_EQ(timer.runs.load(), 3);
}

TEST_F(FrozenTimerThread, ReschedulingKeepsTheHeapOrdered) {
  // The fixed seed gives the same sequence on every run, so the round number in a failure message
  // is enough to reproduce it.
  std::mt19937 rng(7);
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < 300; ++i) {  // past the first two array growths
    timers.push_back(std::make_unique<Timer>(static_cast<int32_t>(1000 + rng() % 100000)));
    ASSERT_TRUE(service_.Schedule(timers.back().get()));
  }
  ASSERT_TRUE(service_.IsHeapValid());
  for (int round = 0; round < 500; ++round) {
    Timer* t = timers[rng() % timers.size()].get();
    // Long periods tend to move a timer down the heap and those of 1000 to 1049 move it towards
    // the top, while the default case takes it out. The same timer can be drawn again, so timers
    // are also rescheduled while queued and unscheduled while already out.
    switch (rng() % 3) {
      case 0: t->period = 1000 + static_cast<int32_t>(rng() % 200000); service_.Schedule(t); break;
      case 1: t->period = 1000 + static_cast<int32_t>(rng() % 50); service_.Schedule(t); break;
      default: service_.Unschedule(t); break;
    }
    ASSERT_TRUE(service_.IsHeapValid()) << "round " << round;
  }
  for (auto& t : timers) service_.Unschedule(t.get());
  EXPECT_TRUE(service_.IsHeapValid());
}

TEST_F(FrozenTimerThread, DueTimesOrderAcrossTheTickWrap) {
  // 0xFFFFFF00 + 0x200 overflows to 0x100. A plain unsigned comparison would put that before
  // 0xFFFFFF10, although it falls due 0x1F0 ticks later.
  Timer afterWrap(0x200);   // due 0x00000100
  Timer beforeWrap(0x10);   // due 0xFFFFFF10
  ASSERT_TRUE(service_.Schedule(&afterWrap));
  ASSERT_TRUE(service_.Schedule(&beforeWrap));
  EXPECT_EQ(beforeWrap.position, 1);
  EXPECT_EQ(afterWrap.position, 2);
  EXPECT_EQ(afterWrap.due, 0x100u);

  // Unscheduling the last element only shortens the heap.
  service_.Unschedule(&afterWrap);
  EXPECT_EQ(beforeWrap.position, 1);
  EXPECT_FALSE(afterWrap.queued);
  EXPECT_EQ(afterWrap.position, 0);
  service_.Unschedule(&beforeWrap);
}

TEST_F(FrozenTimerThread, NegativePeriodIsRefused) {
  Timer timer(-1);
  EXPECT_FALSE(service_.Schedule(&timer));
  EXPECT_FALSE(timer.queued);
  // The refusal leaves the timer untouched: no due time has been stored in it.
  EXPECT_EQ(timer.due, 0u);

  TimerThread notStarted;
  Timer ok(5);
  EXPECT_FALSE(notStarted.Schedule(&ok));
}

TEST_F(FrozenTimerThread, RemainingCountsDownAndStopsAtZero) {
  Timer timer(100);
  ASSERT_TRUE(service_.Schedule(&timer));
  int32_t left = -1;
  EXPECT_TRUE(timer.Remaining(&left));
  EXPECT_EQ(left, 100);
  // Now 50 ticks past the due time: the result is held at 0 instead of going to -50, and the
  // return value turns false.
  g_frozenTicks = g_frozenTicks + 150;
  EXPECT_FALSE(timer.Remaining(&left));
  EXPECT_EQ(left, 0);
  service_.Unschedule(&timer);
}

// Asked in a new process of its own: an earlier test of this one may have
// made the instance.
TEST(TimerThreadService, NoInstanceBeforeTheFirstTimer) {
  // The fast style only forks, which would copy an instance made by an earlier test; this style
  // starts the executable again for the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool none = TimerThread::Instance() == nullptr && !TimerThread::IsInstanceHeapValid();
        Timer listenerless(0);
        listenerless.Notify();  // no listener: nothing happens
        std::_Exit(none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
