/*
 * Compares the high words as signed numbers and, when they are equal, the low words as unsigned
 * ones, after settling the all-ones cases.
 */
#include "serial_programmer/planning/VersionRule.h"

namespace flintmark {

bool NewFileWins(uint64_t deviceVersion, uint64_t fileVersion) {
  const uint32_t oldHigh = static_cast<uint32_t>(deviceVersion >> 32), oldLow = static_cast<uint32_t>(deviceVersion);
  const uint32_t newHigh = static_cast<uint32_t>(fileVersion >> 32), newLow = static_cast<uint32_t>(fileVersion);
  if (deviceVersion == ~uint64_t{0}) return true;
  if (oldHigh == 0xFFFFFFFFu) return !(newHigh == 0xFFFFFFFFu && newLow == oldLow);
  if (newHigh == 0xFFFFFFFFu) return false;
  // A high word of 0x80000000 is negative here and so loses to 0.
  if (static_cast<int32_t>(newHigh) != static_cast<int32_t>(oldHigh))
    return static_cast<int32_t>(newHigh) > static_cast<int32_t>(oldHigh);
  return newLow > oldLow;
}

}  // namespace flintmark
