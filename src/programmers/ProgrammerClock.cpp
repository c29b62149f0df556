/*
 * Implements the default clock on std::chrono::steady_clock, so setting the system time does not
 * disturb waits.
 */
#include "programmers/ProgrammerClock.h"

#include <chrono>
#include <thread>

namespace {

class MonotonicClock final : public ProgrammerClock {
 public:
  uint32_t Tick() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, which wrap after about 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // This clock runs in real time, so a wait may sleep for all it has left.
  uint32_t WaitSliceMs(uint32_t remainingMs) override { return remainingMs; }
};

}  // namespace

ProgrammerClock& ProgrammerClock::Monotonic() {
  static MonotonicClock clock;
  return clock;
}
