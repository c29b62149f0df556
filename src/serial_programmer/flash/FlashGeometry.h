#pragma once
// The device's flash at the top of the 64 MB address space: n64 sectors of
// 64 KB from the base up, then 8 of 8 KB. It is divided into the file area,
// an unused area, the OS/apps area and the fixed-use sectors (the top
// 64 KB); the geometry knows the layout of the flash type and the current
// division with the reserved RAM and thunk settings.

#include <cstdint>

namespace flintmark {

inline constexpr uint32_t kAddressSpaceTop = 0x4000000;
inline constexpr uint32_t kBigSector = 0x10000;
inline constexpr uint32_t kAllocationSector = 0x3FF4000;
inline constexpr uint32_t kAllocationTableAddress = 0x3FF4010;
inline constexpr uint32_t kAllocationEntrySize = 48;
inline constexpr uint32_t kAllocationEntries = 16;
inline constexpr uint32_t kAllocationTableSize = kAllocationEntrySize * kAllocationEntries;
inline constexpr uint32_t kFirstJumpSector = 0x3FF6000;
inline constexpr uint32_t kSecondJumpSector = 0x3FF8000;
inline constexpr uint16_t kDefaultFlashType = 0x8892;

struct FlashTypeInfo {
  bool hasLayout = false;
  int n64 = 0;
  int defaultFileSectors = 0;
  int defaultOsSectors = 0;
};
// The layout and default division of a flash type. A type below 0x1000
// whose flash would hold fewer than two 64 KB sectors, or would not fit
// below the top of the address space, has no layout.
FlashTypeInfo DescribeFlashType(uint16_t type);

// What GetInfo reports.
struct LayoutSummary {
  uint32_t loadStateMarker = 0;
  uint32_t osAppsBytes = 0;
  uint32_t fileAreaBytes = 0;
  uint32_t unusedBytes = 0;
  uint32_t fixedUseStart = 0;
  uint16_t blocks1K = 0;
  uint16_t blocks4K = 0;
  uint16_t thunkBlocks = 0;
};

class FlashGeometry {
 public:
  FlashGeometry();

  void SetLayout(uint16_t type, int fileSectors, int unusedSectors, int osSectors, uint16_t blocks1K,
                 uint16_t blocks4K, uint16_t thunkBlocks);

  bool HasLayout() const { return info_.hasLayout; }
  uint16_t FlashType() const { return type_; }
  const FlashTypeInfo& TypeInfo() const { return info_; }
  int SectorCount() const { return info_.n64 + 8; }
  uint32_t FlashSize() const { return (uint32_t(info_.n64) + 1) * kBigSector; }
  uint32_t SectorOffset(int index) const;
  uint32_t SectorSize(int index) const;
  // The sector holding the offset.
  int SectorIndexOf(uint32_t offset) const;
  uint32_t SectorAddress(int index) const { return base_ + SectorOffset(index); }
  uint32_t Base() const { return base_; }
  // Where the fixed-use sectors begin (the first 8 KB sector).
  uint32_t FixedUseStart() const { return SectorAddress(SectorCount() - 8); }

  int FileSectors() const { return fileSectors_; }
  int UnusedSectors() const { return unusedSectors_; }
  int OsSectors() const { return osSectors_; }
  uint16_t Blocks1K() const { return blocks1K_; }
  uint16_t Blocks4K() const { return blocks4K_; }
  uint16_t ThunkBlocks() const { return thunkBlocks_; }

  LayoutSummary Summary(uint32_t loadStateMarker) const;

 private:
  uint16_t type_ = 0;
  FlashTypeInfo info_;
  uint32_t base_ = 0;
  int fileSectors_ = 0;
  int unusedSectors_ = 0;
  int osSectors_ = 0;
  uint16_t blocks1K_ = 0;
  uint16_t blocks4K_ = 0;
  uint16_t thunkBlocks_ = 0;
};

}  // namespace flintmark
