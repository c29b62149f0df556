#pragma once
// The address space of a serial-boot device: its NOR flash below
// 0x4000000 (flash.bin, with its journal) and plain memory everywhere else
// (memory.bin, sparse, stored complemented so unwritten bytes read 0xFF).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/devsim/device/FlashStore.h"

namespace devsim {

class SerialBootMemory {
 public:
  // The flash type's layout, or no flash at all for a type without one.
  static std::unique_ptr<SerialBootMemory> Open(const std::filesystem::path& folder, uint16_t flashType,
                                                std::string* error);
  ~SerialBootMemory();

  bool Read(uint32_t address, uint32_t length, uint8_t* out) const;
  // Flash: new = old AND data; memory: plain write.
  bool Program(uint32_t address, const uint8_t* data, uint32_t length);
  // Erases the flash sector holding the address; false outside the flash.
  bool EraseSectorAt(uint32_t address);
  bool IsBlank(uint32_t address, uint32_t length) const;
  uint32_t FlashBase() const;

 private:
  SerialBootMemory(int memoryFd, std::unique_ptr<FlashStore> flash);
  bool InFlash(uint32_t address) const;
  int memoryFd_;
  std::unique_ptr<FlashStore> flash_;
};

}  // namespace devsim
