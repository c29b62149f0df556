#pragma once
// A radio-loader clock for the simulator tests: the real monotonic time, so
// that the waits on a simulated radio still run out, and pauses that cost
// nothing.

#include <atomic>
#include <chrono>

#include "cfp/vandrel/link/VandrelClock.h"

class QuickVandrelClock : public QOR_CFP::VandrelClock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int) override { ++pauses; }

  // Pauses skipped so far.
  std::atomic<int> pauses{0};

  // One for the whole process: engines take a plain function as their radio
  // factory.
  static QuickVandrelClock& Instance() {
    static QuickVandrelClock clock;
    return clock;
  }
};
