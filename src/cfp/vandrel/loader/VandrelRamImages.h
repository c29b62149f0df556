#pragma once
// The built-in radio RAM images, one per radio generation (0 Arbeck,
// 1 Mistrel, 2 Tolvane), with their load addresses. The images carried
// here are test images: the generation's name, then bytes of a fixed
// xorshift walk; the simulated radio's bootrom boots exactly these.

#include <cstdint>

namespace QOR_CFP {

struct VandrelRamImage {
  uint32_t address;
  uint32_t length;
  const uint8_t* data;
};

// Generations above 2 give generation 0's image.
const VandrelRamImage& GetVandrelRamImage(int generation);

}  // namespace QOR_CFP
