#pragma once
// The built-in radio RAM images, one per radio generation (0 Arbeck,
// 1 Mistrel, 2 Tolvane), with their load addresses. The images carried
// here are test images: a marker text naming the generation, then a fixed
// byte pattern, which the simulated radio's bootrom recognises.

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
