/*
 * Binds the engine's hooks to the host: whole seconds from the system clock, local time through
 * localtime_r, whose null result becomes false, and a sleep that ignores zero or negative times.
 */
#include "cfp/engine/EngineEnvironment.h"

#include <chrono>
#include <thread>

namespace QOR_CFP {

EngineEnvironment EngineEnvironment::System() {
  EngineEnvironment environment;
  environment.now = [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  environment.toLocalTime = [](int64_t seconds, std::tm* out) {
    const std::time_t value = static_cast<std::time_t>(seconds);
    return localtime_r(&value, out) != nullptr;
  };
  environment.sleepMs = [](int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  return environment;
}

}  // namespace QOR_CFP
