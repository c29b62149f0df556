#pragma once
// An address range of device flash: byte addresses on NOR flash, erase
// block numbers on NAND flash (block units). While valid,
// end = start + length - 1. An invalid region still holds its start.

#include <cstdint>

namespace QOR_CFP {

class SectorSizeProvider;

class MemoryRegion {
 public:
  // Marks the constructor argument that is an inclusive end, not a length.
  struct End {
    uint32_t value;
  };

  // Start 0, end 0, length 1, byte units, invalid.
  MemoryRegion() = default;
  MemoryRegion(uint32_t start, uint32_t length, bool blockUnits = false);
  // As SetEnd after setting the start.
  MemoryRegion(uint32_t start, End end, bool blockUnits = false);
  MemoryRegion(const MemoryRegion&) = default;
  MemoryRegion& operator=(const MemoryRegion&) = default;
  virtual ~MemoryRegion() = default;

  // Sets the start and makes the region invalid; with updateEnd it then
  // runs UpdateEnd.
  virtual void SetStart(uint32_t start, bool updateEnd = false);
  // End below start: invalid, end = start, length 0, gives 0. Else valid and
  // gives the new length.
  virtual uint32_t SetEnd(uint32_t end);
  virtual void SetLength(uint32_t length);
  // In block units the bytes are rounded up to whole sectors of the size at
  // the start; a sector size of 0 makes the region invalid.
  virtual void SetLengthBytes(uint32_t bytes, const SectorSizeProvider& map);
  virtual void SetLengthSectors(uint32_t sectors, const SectorSizeProvider& map);
  virtual void SetBlockUnits(bool blockUnits);
  // end = start + length - 1, valid; gives the end.
  virtual uint32_t UpdateEnd();

  uint32_t GetStart() const { return start_; }
  uint32_t GetEnd() const { return end_; }
  uint32_t GetLength() const { return length_; }
  bool IsValid() const { return valid_; }
  bool IsBlockUnits() const { return blockUnits_; }

  bool Contains(uint32_t address, uint32_t size) const;
  bool ContainsRegion(const MemoryRegion& other) const;
  // n a power of two; always true in block units.
  bool IsStartAligned(uint32_t n) const;
  bool IsEndAligned(uint32_t n) const;
  bool IsStartSectorAligned(const SectorSizeProvider& map) const;
  bool IsEndSectorAligned(const SectorSizeProvider& map) const;
  // Byte units only: the start rounded up and end + 1 rounded down to the
  // sector sizes there; the length follows as SetEnd gives it.
  void AlignToSectors(const SectorSizeProvider& map);
  uint64_t GetLengthBytes(const SectorSizeProvider& map) const;
  uint32_t GetLengthSectors(const SectorSizeProvider& map) const;

 private:
  bool valid_ = false;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  uint32_t length_ = 1;
  bool blockUnits_ = false;
};

}  // namespace QOR_CFP
