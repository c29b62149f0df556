#pragma once
// What the flash transfers need of an image: its data, its regions (their
// data back to back in region order) and whether it counts erase blocks.

#include <cstdint>
#include <vector>

#include "cfp/model/memory/MemoryRegion.h"

namespace QOR_CFP {

struct FlashImageView {
  uint8_t* data = nullptr;
  uint32_t length = 0;  // data bytes; a dump sets it to what it filled
  std::vector<MemoryRegion> regions;
  bool blockAddressed = false;
};

}  // namespace QOR_CFP
