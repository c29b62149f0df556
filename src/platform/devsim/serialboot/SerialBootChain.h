#pragma once
// What a serial-boot device's OS/apps area holds, as the boot code would
// walk it: groups of modules chained downwards by their 72-byte trailers,
// with removed modules and free-sector markers. Every read stays inside
// the area, so a broken chain ends the listing rather than wandering.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devsim/serialboot/SerialBootSettings.h"

namespace devsim {

struct SerialBootChainEntry {
  int group = 0;            // from 1, top down
  bool freeSector = false;  // a free-sector marker: `base` is the sector
  bool removed = false;
  uint32_t base = 0;
  uint32_t size = 0;  // device bytes, trailer included
  std::string name;   // empty when it cannot be read
  uint32_t versionLow = 0;
  uint32_t versionHigh = 0;
};

struct SerialBootChain {
  uint32_t areaStart = 0;
  uint32_t areaEnd = 0;
  std::vector<SerialBootChainEntry> entries;
  // Why the walk stopped early, empty when the chain simply ended.
  std::string broken;
};

bool ReadSerialBootChain(const std::string& deviceName, const SerialBootSettings& settings, SerialBootChain* chain,
                         std::string* error);
std::string FormatSerialBootChain(const SerialBootChain& chain);

}  // namespace devsim
