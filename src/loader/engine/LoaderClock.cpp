/*
 * Supplies the engine's real clock: one instance, built on first use, reads the steady clock and
 * hands sleeps and event waits to the platform.
 */
#include "loader/engine/LoaderClock.h"

#include <chrono>

#include "foundation/threads/SyncEvent.h"

namespace {

class SystemClock final : public LoaderClock {
 public:
  uint32_t TickCount() override {
    // A steady clock never jumps when the system time is changed.
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  void Sleep(uint32_t milliseconds) override { SleepMilliseconds(milliseconds); }
  int Wait(const SyncEvent& event, uint32_t milliseconds) override { return event.Wait32(milliseconds); }
};

}  // namespace

LoaderClock& LoaderClock::System() {
  static SystemClock clock;
  return clock;
}
