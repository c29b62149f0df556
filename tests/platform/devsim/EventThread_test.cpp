// The device and manager task thread: tasks run one at a time in order
// whether they arrive while the thread is still busy with the previous one
// or after it has gone to sleep, and a thread stopped with tasks queued
// ends at once after running them.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devsim/simulator/EventThread.h"

namespace {

using namespace std::chrono_literals;

// Gaps between posts: none (the thread is still busy) and longer ones (it
// sleeps and must be woken).
TEST(EventThreadTest, PostsRunInOrderAcrossBusyAndSleepingGaps) {
  for (auto gap : {0us, 50us, 2000us}) {
    devsim::EventThread thread;
    std::mutex lock;
    std::vector<int> ran;
    std::promise<void> last;
    constexpr int kTasks = 40;
    for (int i = 0; i < kTasks; ++i) {
      thread.Post([&, i] {
        std::lock_guard<std::mutex> hold(lock);
        ran.push_back(i);
        if (i == kTasks - 1) last.set_value();
      });
      if (gap.count()) std::this_thread::sleep_for(gap);
    }
    ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready) << "gap " << gap.count() << " us";
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(ran, expected) << "gap " << gap.count() << " us";
  }
}

TEST(EventThreadTest, CallAfterSleepAndStopWithTasksQueued) {
  auto thread = std::make_unique<devsim::EventThread>();
  std::this_thread::sleep_for(5ms);  // asleep by now
  std::thread::id where;
  thread->Call([&] { where = std::this_thread::get_id(); });
  EXPECT_NE(where, std::this_thread::get_id());
  int ran = 0;
  for (int i = 0; i < 3; ++i) thread->Post([&] { ++ran; });
  const auto started = std::chrono::steady_clock::now();
  thread.reset();
  EXPECT_EQ(ran, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
