/*
 * Builds three byte images on first use and hands out references to a fixed table of them, so
 * later calls return the same data without building again.
 */
#include "cfp/vandrel/loader/VandrelRamImages.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace QOR_CFP {

namespace {

struct Layout {
  const char* name;
  uint32_t address;
  uint32_t length;
  uint32_t seed;
};

constexpr Layout kLayouts[3] = {{"Arbeck test RAM image", 0x100400, 0x4300, 0xA2BEC400u},
                                {"Mistrel test RAM image", 0x101150, 0x51B0, 0x3157E1A1u},
                                {"Tolvane test RAM image", 0x100A90, 0x5660, 0x70A7E2B2u}};

// The name with its zero byte, then bytes of a 32-bit xorshift walk.
std::vector<uint8_t> MakeImage(int generation) {
  const Layout& layout = kLayouts[generation];
  std::vector<uint8_t> bytes(layout.length);
  uint32_t x = layout.seed;
  for (auto& byte : bytes) {
    // The seed must not be zero, because these shifts and XORs would then give zero for each byte.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x >> 7);
  }
  std::memcpy(bytes.data(), layout.name, std::strlen(layout.name) + 1);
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
      // The table points into the vectors, so images must not be changed after this; call_once
      // lets concurrent first callers wait for the finished table.
      table[g] = {kLayouts[g].address, kLayouts[g].length, images[g].data()};
    }
  });
  return table[generation >= 0 && generation <= 2 ? generation : 0];
}

}  // namespace QOR_CFP
