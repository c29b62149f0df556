#pragma once
// Wall time for the radio loader's waits and pauses. Monotonic, so a wait
// that blocks still runs out; tests inject one whose pauses cost nothing.

#include <cstdint>

namespace QOR_CFP {

class VandrelClock {
 public:
  virtual ~VandrelClock() = default;
  // Milliseconds since an arbitrary fixed point.
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(int ms) = 0;

  // The process's steady clock; lives as long as the process.
  static VandrelClock& Steady();
};

}  // namespace QOR_CFP
