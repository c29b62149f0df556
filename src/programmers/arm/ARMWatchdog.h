#pragma once
// Bounds one blocking engine step of the ARM programmer: unless stopped
// first, it calls `onTimeout` (which aborts the engine call) once the
// time-out has passed on the programmer's clock. The engine step then fails
// and the caller cleans up as for any failure.

#include <cstdint>
#include <functional>
#include <thread>

#include "programmers/ProgrammerClock.h"
#include "programmers/SignalSet.h"

class ARMWatchdog {
 public:
  ARMWatchdog(ProgrammerClock& clock, uint32_t timeoutMs, std::function<void()> onTimeout);
  // Stops it.
  ~ARMWatchdog();
  ARMWatchdog(const ARMWatchdog&) = delete;
  ARMWatchdog& operator=(const ARMWatchdog&) = delete;

  // Ends the wait and the thread; safe to call twice.
  void Stop();

 private:
  void Run(uint32_t timeoutMs);

  static constexpr int kStop = 0;
  SignalSet stop_;
  std::function<void()> onTimeout_;
  std::thread thread_;
};
