#pragma once
// The application RAM range of a load: where the modules' data may go,
// given the OS on the device (S) and the OS being loaded (N), and whether
// the load changes the OS's RAM layout.

#include <cstdint>

namespace flintmark {

struct OsRamWords {
  uint32_t dataAddress = 0;  // trailer offset 4
  uint32_t rangeStart = 0;   // offset 12
  uint32_t rangeSize = 0;    // offset 16, all ones when none
};

struct RamLayout {
  uint64_t start = 4096;
  uint64_t end = 0xFFFFFFFFu;
  bool layoutChanges = false;
  uint64_t ramSize = 0;
};

// `installed` and `incoming` may be null; the RAM size is the device's,
// `answered` when the device told it.
RamLayout ComputeRamLayout(const OsRamWords* installed, const OsRamWords* incoming, uint64_t ramSize, bool answered);

}  // namespace flintmark
