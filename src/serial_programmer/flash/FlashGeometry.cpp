/*
 * Turns a flash type and a division into sector counts, addresses and sizes. DescribeFlashType
 * supplies the counts for a type, SetLayout stores them with the caller's division, and the other
 * methods compute from that state. A flash is n64 sectors of 64 KiB followed by sectors of 8 KiB.
 */
#include "serial_programmer/flash/FlashGeometry.h"

namespace flintmark {

FlashTypeInfo DescribeFlashType(uint16_t type) {
  struct Known {
    uint16_t type;
    int n64, file, os;
  };
  static const Known kKnown[] = {{0x3008, 46, 30, 16}, {0x5056, 78, 50, 28}, {0x8890, 31, 16, 15},
                                 {0x8892, 15, 5, 10},  {0x8894, 7, 2, 5},    {0x8896, 63, 40, 23}};
  FlashTypeInfo info;
  for (const Known& k : kKnown) {
    if (k.type == type) {
      info.hasLayout = true;
      info.n64 = k.n64;
      info.defaultFileSectors = k.file;
      info.defaultOsSectors = k.os;
      return info;
    }
  }
  if (type < 0x1000) {
    const int n = type & 0xFFF;
    // Fewer than three would give an empty or negative division; more than
    // 1024 would reach below address 0.
    if (n < 3 || n > 1024) return info;
    info.hasLayout = true;
    info.n64 = n - 1;
    // For type 8 this gives 16 / 3 = 5 file sectors and 7 - 5 = 2 for the OS/apps area.
    info.defaultFileSectors = 2 * n / 3;
    info.defaultOsSectors = n - 1 - info.defaultFileSectors;
    return info;
  }
  // An unknown type gets sector counts but no layout, so callers must ask for the layout before
  // using addresses.
  info.defaultFileSectors = 5;
  info.defaultOsSectors = 10;
  return info;
}

FlashGeometry::FlashGeometry() { SetLayout(kDefaultFlashType, 0, 0, 0, 0, 0, 0); }

void FlashGeometry::SetLayout(uint16_t type, int fileSectors, int unusedSectors, int osSectors, uint16_t blocks1K,
                              uint16_t blocks4K, uint16_t thunkBlocks) {
  blocks1K_ = blocks1K;
  blocks4K_ = blocks4K;
  thunkBlocks_ = thunkBlocks;
  type_ = type;
  info_ = DescribeFlashType(type);
  // Zero asks for the type's default here and for the OS/apps sectors, whereas zero unused sectors
  // really means none.
  fileSectors_ = fileSectors != 0 ? fileSectors : info_.defaultFileSectors;
  unusedSectors_ = unusedSectors;
  osSectors_ = osSectors != 0 ? osSectors : info_.defaultOsSectors;
  // Without a layout the base of the previous type stays.
  if (info_.hasLayout) base_ = kAddressSpaceTop - FlashSize();
}

uint32_t FlashGeometry::SectorOffset(int index) const {
  if (index <= info_.n64) return uint32_t(index) * kBigSector;
  // Each big sector spans eight small ones. With n64 = 7, index 9 gives (9 + 49) * 0x2000 =
  // 0x74000, two small sectors past 0x70000.
  return uint32_t(index + 7 * info_.n64) * 0x2000;
}

uint32_t FlashGeometry::SectorSize(int index) const { return index < info_.n64 ? kBigSector : 0x2000; }

int FlashGeometry::SectorIndexOf(uint32_t offset) const {
  const uint32_t bigEnd = uint32_t(info_.n64) * kBigSector;
  if (offset < bigEnd) return static_cast<int>(offset / kBigSector);
  // The reverse of SectorOffset: 0x74000 gives 7 + 2 = 9. The offset counts from the flash base
  // and is not checked against its end.
  return info_.n64 + static_cast<int>((offset - bigEnd) / 0x2000);
}

LayoutSummary FlashGeometry::Summary(uint32_t loadStateMarker) const {
  LayoutSummary s;
  s.loadStateMarker = loadStateMarker;
  if (info_.hasLayout) {
    // Measured from the end of the gap rather than from osSectors_; the sum serves as an index
    // because both areas consist of big sectors.
    s.osAppsBytes = FixedUseStart() - SectorAddress(fileSectors_ + unusedSectors_);
    s.fixedUseStart = FixedUseStart();
  }
  s.fileAreaBytes = uint32_t(fileSectors_) * kBigSector;
  s.unusedBytes = uint32_t(unusedSectors_) * kBigSector;
  s.blocks1K = blocks1K_;
  s.blocks4K = blocks4K_;
  s.thunkBlocks = thunkBlocks_;
  return s;
}

}  // namespace flintmark
