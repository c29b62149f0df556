/*
 * Builds three marker-plus-pattern byte buffers on the first GetVandrelRamImage call, under a once
 * flag, and hands out references into static tables that stay unchanged from then on.
 */
#include "cfp/vandrel/VandrelRamImages.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace QOR_CFP {

namespace {

struct Layout {
  uint32_t address;
  uint32_t length;
};

constexpr Layout kLayouts[3] = {{0x100400, 0x4300}, {0x101150, 0x51B0}, {0x100A90, 0x5660}};

std::vector<uint8_t> MakeImage(int generation) {
  std::vector<uint8_t> bytes(kLayouts[generation].length);
  char marker[32];
  const int n = std::snprintf(marker, sizeof marker, "VANDREL TEST RAM IMAGE G%d", generation);
  // The sum is cut to its low byte: in generation 1, offset 256 gives 33536 + 17 + 1 = 33554,
  // stored as 18.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i < static_cast<size_t>(n))
      bytes[i] = static_cast<uint8_t>(marker[i]);
    else
      bytes[i] = static_cast<uint8_t>(i * 131u + static_cast<uint32_t>(generation) * 17u + (i >> 8));
  }
  return bytes;
}

}  // namespace

const VandrelRamImage& GetVandrelRamImage(int generation) {
  static std::once_flag once;
  static std::vector<uint8_t> images[3];
  static VandrelRamImage table[3];
  std::call_once(once, [] {
    for (int g = 0; g < 3; ++g) {
      images[g] = MakeImage(g);
      table[g] = {kLayouts[g].address, kLayouts[g].length, images[g].data()};
    }
  });
  // A negative generation also falls back to entry 0.
  return table[generation >= 0 && generation <= 2 ? generation : 0];
}

}  // namespace QOR_CFP
