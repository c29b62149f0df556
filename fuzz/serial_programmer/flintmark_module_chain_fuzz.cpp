// Reads the configuration of a device whose OS/apps area is made of fuzz
// bytes (laid against the area's top, where the walk starts), served by
// an in-memory link. The walk must end, and read nothing outside the
// area but the marker word and import tables in the flash.

#include <cstdint>
#include <cstdlib>

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/support/MemoryBootLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Type 0x8894: seven 64 KiB sectors, the OS/apps area the five below the
  // fixed use.
  flintmark::FlashGeometry geometry;
  geometry.SetLayout(0x8894, 0, 0, 0, 0, 0, 0);
  const uint32_t areaEnd = geometry.FixedUseStart();
  const uint32_t areaStart = geometry.SectorAddress(geometry.FileSectors() + geometry.UnusedSectors());
  if (size > areaEnd - areaStart) size = areaEnd - areaStart;
  flintmark_test::MemoryBootLink link;
  link.Put(areaEnd - static_cast<uint32_t>(size), data, size);
  flintmark::SessionNotifier notifier;
  flintmark::ModuleList list;
  uint32_t marker = 0;
  flintmark::ConfigurationReader reader(link, geometry, notifier);
  const bool read = reader.Read(list, &marker);
  if (read != notifier.Error().Empty()) std::abort();
  for (const auto& [address, length] : link.reads) {
    const uint64_t end = uint64_t{address} + length;
    const bool inArea = address >= areaStart && end <= areaEnd;
    const bool inFlash = address >= geometry.Base() && end <= flintmark::kAddressSpaceTop;
    if (!inArea && !inFlash) std::abort();
  }
  for (const flintmark::ModuleNode* node : list.Nodes())
    if (node->installed->Base() < areaStart || node->installed->TrailerAddress() >= areaEnd) std::abort();
  return 0;
}
