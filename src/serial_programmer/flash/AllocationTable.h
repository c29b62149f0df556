#pragma once
// The flash allocation table on the device: 16 entries of 48 bytes at
// 0x3FF4010, the highest valid one giving the division of the flash.
// Reading it settles half-written entries; allocating writes a new
// division into a freshly erased table.

#include <cstdint>

#include "serial_programmer/flash/FlashGeometry.h"

namespace flintmark {

class BootLink;
class FlintmarkMessage;

// Messages of the allocation.
namespace allocation_messages {
inline constexpr uint32_t kFileAreaTooSmall = 0xc000004c;
inline constexpr uint32_t kOsAreaTooSmall = 0xc000004d;
inline constexpr uint32_t kTooLarge = 0xc000004e;
inline constexpr uint32_t kFileSectorNotBlank = 0xc000004f;
inline constexpr uint32_t kOsSectorNotBlank = 0xc0000050;
inline constexpr uint32_t kNoBlankFileSector = 0xc0000051;
inline constexpr uint32_t kTableNotErased = 0xc0000053;
inline constexpr uint32_t kFileExtensionNotErased = 0xc0000054;
inline constexpr uint32_t kCodeExtensionNotErased = 0xc0000055;
inline constexpr uint32_t kCommitFailed = 0xc0000056;
inline constexpr uint32_t kReservedRamRange = 0xc0000057;
inline constexpr uint32_t kThunkUnchanged = 0xc0000058;
inline constexpr uint32_t kTooManyThunkBlocks = 0xc0000059;
inline constexpr uint32_t kNoLoaderInfo = 0xc0000029;
}  // namespace allocation_messages

// One entry's fields.
struct AllocationEntry {
  uint32_t magic = 0;
  uint32_t zero = 0;
  uint32_t fileStart = 0, fileEnd = 0, osStart = 0, osEnd = 0;
  uint16_t blocks1K = 0, blocks4K = 0, thunkBlocks = 0;
  uint32_t crc = 0;
  uint32_t status = 0;
};

inline constexpr uint32_t kAllocationMagic = 0xF50AA05F;

AllocationEntry DecodeAllocationEntry(const uint8_t bytes[kAllocationEntrySize]);
// The 44 bytes up to the status, CRC included.
void EncodeAllocationEntry(const AllocationEntry& entry, uint8_t bytes[kAllocationEntrySize]);
// Every check of a valid entry but the status, inside the flash of the
// geometry.
bool AllocationEntryShapeValid(const uint8_t bytes[kAllocationEntrySize], const FlashGeometry& geometry);

class AllocationTable {
 public:
  AllocationTable(BootLink& link, FlashGeometry& geometry) : link_(link), geometry_(geometry) {}

  // Reads the table and sets the geometry from its valid entry, or from
  // the type's defaults (type 0: the current type).
  void ReadTable(uint16_t flashType);
  // Changes the division: file-area and OS/apps sectors (0 or below keeps
  // the current), 1K and 4K blocks and thunk blocks (below 0 keeps).
  // `modulesPresent`: applications are on the device. False with the
  // message in *error.
  bool Allocate(int fileSectors, int osSectors, int blocks1K, int blocks4K, int thunkBlocks, bool modulesPresent,
                FlintmarkMessage* error);

  int ValidIndex() const { return validIndex_; }
  const uint8_t* Table() const { return table_; }

 private:
  bool CheckEntry(int index);
  bool EraseJoined(uint32_t from, uint32_t to);

  BootLink& link_;
  FlashGeometry& geometry_;
  uint8_t table_[kAllocationTableSize];
  int validIndex_ = -1;
};

}  // namespace flintmark
