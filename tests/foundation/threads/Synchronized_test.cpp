/*
 * Checks the lock that Synchronized gives to a derived class: one thread may take it again while
 * holding it, and a second thread gets in only after the holder's ScopedLock has ended.
 */
#include "foundation/threads/Synchronized.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Counter : public Synchronized {
 public:
  void Add() {
    ScopedLock hold(*this);
    ++value;
  }
  // Takes the lock again from inside; must not deadlock.
  void AddTwice() {
    ScopedLock hold(*this);
    Add();
    Add();
  }
  bool Held() const { return IsLockedByCurrentThread(); }
  int value = 0;
};

TEST(Synchronized, TheLockIsReentrantAndKeepsOtherThreadsOut) {
  Counter counter;
  counter.AddTwice();
  EXPECT_EQ(counter.value, 2);
  EXPECT_FALSE(counter.Held());

  std::atomic<bool> entered{false};
  std::thread other;
  {
    Synchronized::ScopedLock hold(counter);
    EXPECT_TRUE(counter.Held());
    other = std::thread([&] {
      Synchronized::ScopedLock inner(counter);
      entered = true;
    });
    // A late start of the other thread cannot fail the test, since entered stays false either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered);
  }
  // Joining has to wait until the scope above has released the lock, or the two threads would wait
  // for each other forever.
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(counter.Held());
}

}  // namespace
