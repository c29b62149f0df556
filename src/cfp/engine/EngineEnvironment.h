#pragma once
// What the engine takes from the computer it runs on: the wall clock of the
// action-log entries, the time zone of the action-log report and the pauses
// between connection steps. Tests replace them; the defaults are the real ones.

#include <cstdint>
#include <ctime>
#include <functional>

namespace QOR_CFP {

struct EngineEnvironment {
  // Seconds since 1970.
  std::function<int64_t()> now;
  // Broken-down time of the report's time zone; false when it cannot be given.
  std::function<bool(int64_t, std::tm*)> toLocalTime;
  std::function<void(int)> sleepMs;

  // The system clock, the computer's local time zone and real sleeps.
  static EngineEnvironment System();
};

}  // namespace QOR_CFP
