/*
 * Exercises the per-thread message queue through Win32-style calls: messages are posted to a
 * thread id and taken out with GetMessageW or PeekMessageW, while a handler or waker set for the
 * thread is told of them. The first test gives a fresh thread its own queue. The other two use the
 * queue of the thread that runs the tests, so each has to leave it empty for the next.
 */
#include "platform/threading/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/LastError.h"
#include "platform/threading/ThreadApi.h"

namespace {

TEST(MessageQueue, PostingNeedsTheTargetsQueue) {
  std::atomic<DWORD> id{0};
  std::atomic<bool> ready{false};
  std::vector<UINT> got;
  std::thread owner([&] {
    id = win::GetCurrentThreadId();
    EXPECT_FALSE(platform::HasThreadMessageQueue());
    platform::MakeThreadMessageQueue();
    // Set only once the queue exists, because the main thread posts as soon as it sees the flag.
    // The handler may come later, since posted messages wait until the loop dispatches them.
    ready = true;
    platform::SetThreadMessageHandler([&](const win::MSG& m) -> LRESULT {
      got.push_back(m.message);
      return 0;
    });
    win::MSG msg;
    while (win::GetMessageW(&msg, nullptr, 0, 0)) win::DispatchMessageW(&msg);
    // GetMessageW returns zero for WM_QUIT, so the loop ends without dispatching it and the
    // handler doesn't see it. It is recorded here by hand as the third entry.
    got.push_back(msg.message);
  });
  while (!ready) std::this_thread::yield();
  EXPECT_TRUE(win::PostThreadMessageW(id, win::WM_USER + 1, 0, 0));
  EXPECT_TRUE(win::PostThreadMessageW(id, win::WM_USER + 2, 0, 0));
  EXPECT_TRUE(win::PostThreadMessageW(id, win::WM_QUIT, 0, 0));
  owner.join();
  EXPECT_EQ(got, (std::vector<UINT>{win::WM_USER + 1, win::WM_USER + 2, win::WM_QUIT}));
  // The queue went with its thread.
  EXPECT_FALSE(win::PostThreadMessageW(id, win::WM_USER, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, PeekFiltersAndKeeps) {
  // Posted first, yet the peeks filtered to WM_USER pass over it. The exit code 3 comes out as
  // wParam of the unfiltered GetMessageW.
  win::PostQuitMessage(3);
  EXPECT_TRUE(win::PostThreadMessageW(win::GetCurrentThreadId(), win::WM_USER, 7, 8));
  win::MSG msg;
  EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_USER, win::WM_USER, win::PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_USER, win::WM_USER, win::PM_REMOVE));
  EXPECT_FALSE(win::PeekMessageW(&msg, nullptr, win::WM_USER, win::WM_USER, win::PM_REMOVE));
  // Only the quit request is left, and it counts as a waiting message even with a timeout of zero.
  EXPECT_TRUE(platform::WaitForThreadMessage(0));
  EXPECT_FALSE(win::GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(platform::WaitForThreadMessage(10));
}

}  // namespace

namespace {

TEST(MessageQueue, TheWakerRunsOnThePostingThreadForEachMessage) {
  DWORD self = win::GetCurrentThreadId();
  std::atomic<int> wakes{0};
  std::atomic<DWORD> wokenFrom{0};
  platform::SetThreadMessageWaker([&] {
    ++wakes;
    wokenFrom = win::GetCurrentThreadId();
  });
  DWORD poster = 0;
  std::thread other([&] {
    poster = win::GetCurrentThreadId();
    win::PostThreadMessageW(self, win::WM_USER + 5, 0, 0);
  });
  // The join makes it valid to read poster, which is not atomic.
  other.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(wokenFrom.load(), poster);
  // The waker refers to locals of this test, so it must be gone before they are. Later posts are
  // still queued but no longer counted.
  platform::SetThreadMessageWaker(nullptr);
  win::PostThreadMessageW(self, win::WM_USER + 6, 0, 0);
  EXPECT_EQ(wakes.load(), 1);
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
  }
}

}  // namespace
