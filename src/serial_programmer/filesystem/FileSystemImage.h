#pragma once
// The file-system image file: a byte image of the device's address range
// from the file-area start up to the top of the address space, so byte k
// holds the address top − length + k. The allocation table lies at
// length − 0xBFF0. What a file says about its own file area is read from
// its bytes alone.

#include <cstdint>

#include "serial_programmer/flash/FlashGeometry.h"

namespace flintmark {

inline constexpr uint32_t kFileSystemBlock = 0x2000;
inline constexpr uint64_t kFileSystemImageMinimum = 0x80000;
// No image may reach below address 0.
inline constexpr uint64_t kFileSystemImageMaximum = kAddressSpaceTop;
inline constexpr uint64_t kFileSystemImageTooLarge = uint64_t{1} << 31;
// Where the allocation table lies, counted back from the image's end.
inline constexpr uint32_t kFileSystemTableFromEnd = 0xBFF0;

struct FileArea {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t Size() const { return end - start; }
};

enum class ImageLengthCheck { kFits, kTooLarge, kWrongLength };
// 2 GiB or more is too large; the length must be a multiple of 64 KiB of
// at least 512 KiB, and no more than the address space below the top.
ImageLengthCheck CheckFileSystemImageLength(uint64_t length);

// The file area of an image of a length that passed the check, from its
// allocation table (768 bytes): the valid entry with the highest index,
// or without one the default file area of a flash of length / 64 KiB
// units. False when the entry places the file area anywhere but at the
// image's start.
bool FileSystemImageArea(const uint8_t table[kAllocationTableSize], uint64_t length, FileArea* area);

}  // namespace flintmark
