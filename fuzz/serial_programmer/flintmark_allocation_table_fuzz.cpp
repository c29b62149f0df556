// Reads an allocation table made of fuzz bytes for a fuzzed flash type,
// then allocates with fuzzed values, against a link over an in-memory
// flash. Input: 2 bytes flash type, 768 bytes table, then the request
// (F, A, K1, K4, T as signed bytes) and fault bits for the link. The
// geometry must stay whole whatever the table holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/link/BootLink.h"

namespace {

// A link whose device is a map of written bytes (0xFF elsewhere) with
// NOR programming; `faults` bits make operations fail.
class MemoryLink : public flintmark::BootLink {
 public:
  explicit MemoryLink(uint8_t faults) : BootLink(1, flintmark::kSessionSpeed, nullptr, false), faults_(faults) {}
  bool ReadMemory(uint32_t address, uint32_t length, uint8_t* buffer, flintmark::LinkProgress*) override {
    if (faults_ & 1) return false;
    for (uint32_t i = 0; i < length; ++i) {
      auto it = bytes_.find(address + i);
      buffer[i] = it == bytes_.end() ? 0xFF : it->second;
    }
    return true;
  }
  bool WriteMemory(uint32_t address, uint32_t length, const uint8_t* data, flintmark::LinkProgress*) override {
    if (faults_ & 2) return false;
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t& b = bytes_.try_emplace(address + i, 0xFF).first->second;
      b &= data[i];
    }
    return true;
  }
  bool IsBlank(uint32_t address, uint32_t length) override {
    if (faults_ & 4) return false;
    for (auto it = bytes_.lower_bound(address); it != bytes_.end() && it->first - address < length; ++it)
      if (it->second != 0xFF) return false;
    return true;
  }
  bool EraseSector(uint32_t address, flintmark::LinkProgress*) override {
    if (faults_ & 8) return false;
    const uint32_t size = address >= 0x3FF0000 ? 0x2000 : 0x10000;
    const uint32_t start = address & ~(size - 1);
    bytes_.erase(bytes_.lower_bound(start), bytes_.lower_bound(start + size));
    return true;
  }
  std::map<uint32_t, uint8_t> bytes_;

 private:
  uint8_t faults_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + flintmark::kAllocationTableSize + 7) return 0;
  const uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint8_t* table = data + 2;
  const uint8_t* request = table + flintmark::kAllocationTableSize;
  MemoryLink link(request[6]);
  for (uint32_t i = 0; i < flintmark::kAllocationTableSize; ++i)
    link.bytes_[flintmark::kAllocationTableAddress + i] = table[i];
  flintmark::FlashGeometry geometry;
  flintmark::AllocationTable allocation(link, geometry);
  allocation.ReadTable(type);
  auto check = [&] {
    if (geometry.FileSectors() < 0 || geometry.UnusedSectors() < 0 || geometry.OsSectors() < 0) std::abort();
    if (geometry.HasLayout() && geometry.FixedUseStart() != 0x3FF0000) std::abort();
    if (allocation.ValidIndex() >= 16) std::abort();
  };
  check();
  flintmark::FlintmarkMessage error;
  allocation.Allocate(static_cast<int8_t>(request[0]), static_cast<int8_t>(request[1]), static_cast<int8_t>(request[2]),
                      static_cast<int8_t>(request[3]), static_cast<int8_t>(request[4]), request[5] & 1, &error);
  check();
  return 0;
}
