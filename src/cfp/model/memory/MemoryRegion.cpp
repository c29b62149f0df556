/*
 * Holds an address range as a start, an inclusive end and a length, counted in bytes or, with
 * block units set, in NAND blocks. The setters keep the three fields in step and maintain a
 * validity flag. Conversions between bytes and sectors ask a SectorSizeProvider for the sector
 * size at the region's own addresses, so the start must be set before a length is given in the
 * other unit.
 */
#include "cfp/model/memory/MemoryRegion.h"

#include "cfp/model/memory/SectorSizeProvider.h"

namespace QOR_CFP {
namespace {

// A sector size of 0 means unknown, so it yields false here instead of dividing by zero.
bool IsMultiple(uint64_t value, uint32_t n) { return n != 0 && value % n == 0; }

}  // namespace

MemoryRegion::MemoryRegion(uint32_t start, uint32_t length, bool blockUnits)
    : valid_(true), start_(start), end_(start + length - 1), length_(length), blockUnits_(blockUnits) {}

MemoryRegion::MemoryRegion(uint32_t start, End end, bool blockUnits) : start_(start), blockUnits_(blockUnits) {
  MemoryRegion::SetEnd(end.value);
}

// Without updateEnd the region stays invalid, its end and length still the old ones, until a later
// SetEnd or length setter completes it.
void MemoryRegion::SetStart(uint32_t start, bool updateEnd) {
  start_ = start;
  valid_ = false;
  if (updateEnd) UpdateEnd();
}

uint32_t MemoryRegion::SetEnd(uint32_t end) {
  // An end before the start collapses the region to length 0 and marks it invalid.
  if (end < start_) {
    valid_ = false;
    end_ = start_;
    length_ = 0;
    return 0;
  }
  end_ = end;
  length_ = end - start_ + 1;
  valid_ = true;
  return length_;
}

void MemoryRegion::SetLength(uint32_t length) {
  length_ = length;
  UpdateEnd();
}

void MemoryRegion::SetLengthBytes(uint32_t bytes, const SectorSizeProvider& map) {
  if (blockUnits_) {
    const uint32_t sector = map.GetSectorSize(start_);
    if (sector == 0) {
      valid_ = false;
      return;
    }
    // Rounds up so a partial block counts whole: 5000 bytes in 4096-byte blocks take 2. The 64-bit
    // sum cannot wrap.
    length_ = static_cast<uint32_t>((uint64_t{bytes} + sector - 1) / sector);
  } else {
    length_ = bytes;
  }
  UpdateEnd();
}

void MemoryRegion::SetLengthSectors(uint32_t sectors, const SectorSizeProvider& map) {
  length_ = blockUnits_ ? sectors : sectors * map.GetSectorSize(start_);
  UpdateEnd();
}

void MemoryRegion::SetBlockUnits(bool blockUnits) { blockUnits_ = blockUnits; }

uint32_t MemoryRegion::UpdateEnd() {
  end_ = start_ + length_ - 1;
  valid_ = true;
  return end_;
}

bool MemoryRegion::Contains(uint32_t address, uint32_t size) const {
  // Widened so a range running past 4 GiB fails instead of wrapping to a low address.
  return address >= start_ && int64_t{address} + size - 1 <= int64_t{end_};
}

bool MemoryRegion::ContainsRegion(const MemoryRegion& other) const {
  return other.start_ >= start_ && other.end_ <= end_;
}

bool MemoryRegion::IsStartAligned(uint32_t n) const { return blockUnits_ || IsMultiple(start_, n); }

bool MemoryRegion::IsEndAligned(uint32_t n) const { return blockUnits_ || IsMultiple(uint64_t{end_} + 1, n); }

bool MemoryRegion::IsStartSectorAligned(const SectorSizeProvider& map) const {
  return blockUnits_ || IsMultiple(start_, map.GetSectorSize(start_));
}

bool MemoryRegion::IsEndSectorAligned(const SectorSizeProvider& map) const {
  return blockUnits_ || IsMultiple(uint64_t{end_} + 1, map.GetSectorSize(end_));
}

// Shrinks inward to whole sectors, looking up the size separately at each end. With 0x1000
// sectors, 0x1800-0x57FF becomes 0x2000-0x4FFF, length 0x3000.
void MemoryRegion::AlignToSectors(const SectorSizeProvider& map) {
  if (blockUnits_) return;
  uint64_t start = start_;
  uint64_t endPlusOne = uint64_t{end_} + 1;
  if (const uint32_t sector = map.GetSectorSize(start_); sector != 0)
    start = (start + sector - 1) / sector * sector;
  if (const uint32_t sector = map.GetSectorSize(end_); sector != 0) endPlusOne = endPlusOne / sector * sector;
  if (start >= endPlusOne) {
    // Nothing whole is left between the boundaries.
    start_ = static_cast<uint32_t>(start > UINT32_MAX ? UINT32_MAX : start);
    end_ = start_;
    length_ = 0;
    valid_ = false;
    return;
  }
  start_ = static_cast<uint32_t>(start);
  end_ = static_cast<uint32_t>(endPlusOne - 1);
  length_ = static_cast<uint32_t>(endPlusOne - start);
  valid_ = true;
}

uint64_t MemoryRegion::GetLengthBytes(const SectorSizeProvider& map) const {
  return blockUnits_ ? uint64_t{length_} * map.GetSectorSize(start_) : length_;
}

uint32_t MemoryRegion::GetLengthSectors(const SectorSizeProvider& map) const {
  if (blockUnits_) return length_;
  const uint32_t sector = map.GetSectorSize(start_);
  return sector == 0 ? 0 : length_ / sector;
}

}  // namespace QOR_CFP
