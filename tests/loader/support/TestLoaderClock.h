#pragma once
// A clock for engine tests: every sleep and timed wait returns at once and
// is recorded. A timed wait answers whether the event is set by then.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads/SyncEvent.h"
#include "loader/engine/LoaderClock.h"

class TestLoaderClock : public LoaderClock {
 public:
  struct Entry {
    bool sleep = false;  // else a timed wait
    uint32_t milliseconds = 0;
    bool operator==(const Entry&) const = default;
  };

  uint32_t TickCount() override {
    std::lock_guard<std::mutex> hold(lock_);
    return tick_;
  }
  void Sleep(uint32_t milliseconds) override {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tick_ += milliseconds;
      entries_.push_back(Entry{true, milliseconds});
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (--it->first <= 0) {
          due.push_back(std::move(it->second));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& action : due) action();
  }

  // --- The reboot effect ---
  // Runs `action` once, right after the `count`-th sleep from now, outside
  // the clock's lock.
  void AfterSleeps(int count, std::function<void()> action) {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.emplace_back(count, std::move(action));
  }
  void Advance(uint32_t milliseconds) {
    std::lock_guard<std::mutex> hold(lock_);
    tick_ += milliseconds;
  }
  int Wait(const SyncEvent& event, uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      entries_.push_back(Entry{false, milliseconds});
    }
    int answer = event.Wait32(0);
    if (answer == 0) {
      // A moment of real time keeps a loop over these waits from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> hold(lock_);
      tick_ += milliseconds;
    }
    return answer;
  }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_;
  }
  std::vector<uint32_t> Sleeps() const { return Select(true); }
  std::vector<uint32_t> Waits() const { return Select(false); }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
  }

 private:
  std::vector<uint32_t> Select(bool sleeps) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<uint32_t> out;
    for (const Entry& entry : entries_)
      if (entry.sleep == sleeps) out.push_back(entry.milliseconds);
    return out;
  }

  mutable std::mutex lock_;
  uint32_t tick_ = 1000;
  std::vector<Entry> entries_;
  std::vector<std::pair<int, std::function<void()>>> pending_;
};
