/*
 * Implements the clock interface over std::chrono's steady clock and a real thread sleep, with one
 * stateless object built on the first Steady() call.
 */
#include "cfp/vandrel/link/VandrelClock.h"

#include <chrono>
#include <thread>

namespace QOR_CFP {

namespace {

class SteadyClock final : public VandrelClock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int ms) override {
    // Zero or less returns at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

VandrelClock& VandrelClock::Steady() {
  static SteadyClock clock;
  return clock;
}

}  // namespace QOR_CFP
