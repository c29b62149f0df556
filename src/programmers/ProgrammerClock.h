#pragma once
// The time the programmers wait by: a 32-bit millisecond tick (it wraps),
// pauses and the real-time slice a blocked wait sleeps before it looks at
// the tick again. Monotonic by default; tests put a manual clock in its
// place so that minutes of device silence pass in milliseconds.

#include <cstdint>

class ProgrammerClock {
 public:
  virtual ~ProgrammerClock() = default;
  // Milliseconds since an arbitrary point, wrapping at 2^32.
  virtual uint32_t Tick() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // How long (real milliseconds) a wait with `remainingMs` left on this
  // clock may block before it reads the tick again.
  virtual uint32_t WaitSliceMs(uint32_t remainingMs) = 0;

  // The process's monotonic clock; lives as long as the process.
  static ProgrammerClock& Monotonic();
};
