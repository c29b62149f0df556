#pragma once
// A boot link whose device is a map of written bytes (0xFF elsewhere)
// with NOR programming, for fuzzers: no port, no waits. Bits of `faults`
// make operations fail (1 read, 2 write, 4 blank check, 8 erase); every
// read is recorded.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "serial_programmer/link/BootLink.h"

namespace flintmark_test {

class MemoryBootLink : public flintmark::BootLink {
 public:
  explicit MemoryBootLink(uint8_t faults = 0)
      : BootLink(1, flintmark::kSessionSpeed, nullptr, false), faults_(faults) {}
  bool ReadMemory(uint32_t address, uint32_t length, uint8_t* buffer, flintmark::LinkProgress*) override {
    reads.emplace_back(address, length);
    if (faults_ & 1) return false;
    for (uint32_t i = 0; i < length; ++i) {
      auto it = bytes.find(address + i);
      buffer[i] = it == bytes.end() ? 0xFF : it->second;
    }
    return true;
  }
  bool WriteMemory(uint32_t address, uint32_t length, const uint8_t* data, flintmark::LinkProgress*) override {
    if (faults_ & 2) return false;
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t& b = bytes.try_emplace(address + i, 0xFF).first->second;
      b &= data[i];
    }
    return true;
  }
  bool IsBlank(uint32_t address, uint32_t length) override {
    if (faults_ & 4) return false;
    for (auto it = bytes.lower_bound(address); it != bytes.end() && it->first - address < length; ++it)
      if (it->second != 0xFF) return false;
    return true;
  }
  bool EraseSector(uint32_t address, flintmark::LinkProgress*) override {
    if (faults_ & 8) return false;
    const uint32_t size = address >= 0x3FF0000 ? 0x2000 : 0x10000;
    const uint32_t start = address & ~(size - 1);
    bytes.erase(bytes.lower_bound(start), bytes.lower_bound(start + size));
    return true;
  }
  void Put(uint32_t address, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes[address + static_cast<uint32_t>(i)] = data[i];
  }

  std::map<uint32_t, uint8_t> bytes;
  std::vector<std::pair<uint32_t, uint32_t>> reads;

 private:
  uint8_t faults_;
};

}  // namespace flintmark_test
