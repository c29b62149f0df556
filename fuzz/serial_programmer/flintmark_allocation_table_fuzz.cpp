// Reads an allocation table made of fuzz bytes for a fuzzed flash type,
// then allocates with fuzzed values, against a link over an in-memory
// flash. Input: 2 bytes flash type, 768 bytes table, then the request
// (F, A, K1, K4, T as signed bytes) and fault bits for the link. The
// geometry must stay whole whatever the table holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/support/MemoryBootLink.h"

using MemoryLink = flintmark_test::MemoryBootLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + flintmark::kAllocationTableSize + 7) return 0;
  const uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint8_t* table = data + 2;
  const uint8_t* request = table + flintmark::kAllocationTableSize;
  MemoryLink link(request[6]);
  for (uint32_t i = 0; i < flintmark::kAllocationTableSize; ++i)
    link.bytes[flintmark::kAllocationTableAddress + i] = table[i];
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
