#pragma once
// A programmer clock that moves only when the test says so. Pauses move it
// at once and are reported to `onSleep`; AwaitWait lets a test see that a
// wait with a given time left has started blocking before it advances.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "programmers/ProgrammerClock.h"

class ManualProgrammerClock : public ProgrammerClock {
 public:
  explicit ManualProgrammerClock(uint32_t start = 0) : tick_(start) {}

  uint32_t Tick() override {
    std::lock_guard<std::mutex> hold(lock_);
    return tick_;
  }
  void Sleep(uint32_t ms) override {
    if (onSleep) onSleep(ms);
    Advance(ms);
  }
  uint32_t WaitSliceMs(uint32_t remainingMs) override {
    std::lock_guard<std::mutex> hold(lock_);
    waits_.insert(remainingMs);
    changed_.notify_all();
    return 1;
  }

  void Advance(uint32_t ms) {
    std::lock_guard<std::mutex> hold(lock_);
    tick_ += ms;
    waits_.clear();
  }
  // True once a wait with exactly `remainingMs` left blocked since the last
  // Advance (5 s of real time at most).
  bool AwaitWait(uint32_t remainingMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return waits_.count(remainingMs) != 0; });
  }

  std::function<void(uint32_t)> onSleep;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint32_t tick_;
  std::set<uint32_t> waits_;
};
