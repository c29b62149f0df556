/*
 * Judges whether a file's length can be that of a file-system image and finds, from the allocation
 * table taken out of it, where the image's file area lies. The length check has to come first,
 * since the area's arithmetic relies on it.
 */
#include "serial_programmer/filesystem/FileSystemImage.h"

#include "serial_programmer/flash/AllocationTable.h"

namespace flintmark {

ImageLengthCheck CheckFileSystemImageLength(uint64_t length) {
  if (length >= kFileSystemImageTooLarge) return ImageLengthCheck::kTooLarge;
  if (length % kBigSector != 0 || length < kFileSystemImageMinimum || length > kFileSystemImageMaximum)
    return ImageLengthCheck::kWrongLength;
  return ImageLengthCheck::kFits;
}

bool FileSystemImageArea(const uint8_t table[kAllocationTableSize], uint64_t length, FileArea* area) {
  const uint32_t imageStart = static_cast<uint32_t>(kAddressSpaceTop - length);
  const uint16_t units = static_cast<uint16_t>(length / kBigSector);
  // A flash exactly as large as the image: the checks of an entry then
  // keep it inside the image.
  FlashGeometry geometry;
  geometry.SetLayout(units, 0, 0, 0, 0, 0, 0);
  // The highest index wins, and of the status only the low two bits, which must read 2, decide.
  for (int index = kAllocationEntries - 1; index >= 0; --index) {
    const uint8_t* bytes = table + index * kAllocationEntrySize;
    if (!AllocationEntryShapeValid(bytes, geometry)) continue;
    const AllocationEntry entry = DecodeAllocationEntry(bytes);
    if ((entry.status & 3) != 2) continue;
    if (entry.fileStart != imageStart) return false;
    area->start = entry.fileStart;
    area->end = entry.fileEnd;
    return true;
  }
  // A 512 KiB image is 8 units and starts at 0x3F80000; its 5 default file sectors end the area at
  // 0x3FD0000.
  area->start = imageStart;
  area->end = imageStart + static_cast<uint32_t>(DescribeFlashType(units).defaultFileSectors) * kBigSector;
  return true;
}

}  // namespace flintmark
