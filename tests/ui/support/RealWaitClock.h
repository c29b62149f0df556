#pragma once
// The engine's test clock for the wizard's tests: sleeps pass at once as
// with the test clock, but a wait for an event waits in real time (at most
// a second), as the engine's 250 ms wait for the previous operation's
// thread does in a run. A page that starts the next operation as soon as
// the sheet hears of the last one's end then finds its thread gone.

#include <algorithm>

#include "loader/support/TestLoaderClock.h"

class RealWaitClock : public TestLoaderClock {
 public:
  int Wait(const SyncEvent& event, uint32_t milliseconds) override {
    if (event.Wait32(std::min<uint32_t>(milliseconds, 1000)) == 1) return 1;
    return TestLoaderClock::Wait(event, milliseconds);
  }
};
