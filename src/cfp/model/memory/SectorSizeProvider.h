#pragma once
// What a MemoryRegion needs of the memory map: the erase sector size at an
// address (on NAND flash the block size; 0 where no flash chip is known).

#include <cstdint>

namespace QOR_CFP {

class SectorSizeProvider {
 public:
  virtual ~SectorSizeProvider() = default;
  virtual uint32_t GetSectorSize(uint32_t address) const = 0;
};

}  // namespace QOR_CFP
