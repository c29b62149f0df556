#pragma once
// A free-sector marker: a trailer in the top 72 bytes of an empty 64 KiB
// sector whose next link is all ones, base 1 and self address its own,
// every other word 0. The chain walk passes over the sector through it.

#include <cstdint>

#include "serial_programmer/images/ModuleTrailer.h"

namespace flintmark {

inline constexpr uint32_t kFreeSectorBase = 1;

void MakeFreeSectorMarker(uint32_t trailerAddress, uint8_t out[kTrailerSize]);
bool IsFreeSectorMarker(const uint8_t trailer[kTrailerSize]);

// The four parts of a version as messages carry them: the high word's
// upper and lower halves, then the low word's.
void AddVersionParts(class FlintmarkMessage& message, uint32_t high, uint32_t low);

}  // namespace flintmark
