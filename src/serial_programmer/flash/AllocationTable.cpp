/*
 * Reads, checks and rewrites the table that divides the flash into file area, unused gap and
 * OS/apps area. ReadTable copies the table from the device, picks an entry through CheckEntry and
 * hands its division to the shared FlashGeometry; Allocate starts from that state, so ReadTable
 * has to run first for the device's own division to count. table_, validIndex_ and the geometry
 * describe the same division and change together. An entry's status word is written last, which is
 * what tells a finished entry from an interrupted one.
 */
#include "serial_programmer/flash/AllocationTable.h"

#include <cstring>

#include "foundation/digest/Crc.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/link/BootLink.h"

namespace flintmark {

using namespace allocation_messages;

namespace {

constexpr uint32_t kStatusCommitted = 2;
constexpr uint32_t kStatusAbandoned = 1;
constexpr uint32_t kLowestFileStart = 0x3800000;

// Little-endian: the bytes 5F A0 0A F5 give 0xF50AA05F. The top byte is widened first because
// shifting it as an int could overflow.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Only the low two bits count: an erased word ends in 3, an abandoned one in 1 and a committed one
// in 2, both reachable from erased flash by clearing a single bit.
bool Committed(uint32_t status) { return (status & 3) == kStatusCommitted; }

}  // namespace

AllocationEntry DecodeAllocationEntry(const uint8_t b[kAllocationEntrySize]) {
  AllocationEntry e;
  e.magic = Get32(b);
  e.zero = Get32(b + 4);
  e.fileStart = Get32(b + 8);
  e.fileEnd = Get32(b + 12);
  e.osStart = Get32(b + 16);
  e.osEnd = Get32(b + 20);
  e.blocks1K = Get16(b + 24);
  e.blocks4K = Get16(b + 26);
  e.thunkBlocks = Get16(b + 28);
  e.crc = Get32(b + 40);
  e.status = Get32(b + 44);
  return e;
}

void EncodeAllocationEntry(const AllocationEntry& e, uint8_t b[kAllocationEntrySize]) {
  // Bytes 30 to 39 belong to no field but are covered by the CRC, so they need a fixed value.
  std::memset(b, 0, kAllocationEntrySize);
  Put32(b, e.magic);
  Put32(b + 4, e.zero);
  Put32(b + 8, e.fileStart);
  Put32(b + 12, e.fileEnd);
  Put32(b + 16, e.osStart);
  Put32(b + 20, e.osEnd);
  Put16(b + 24, e.blocks1K);
  Put16(b + 26, e.blocks4K);
  Put16(b + 28, e.thunkBlocks);
  // Computed from the bytes already placed, so this must follow the other fields; e.crc is
  // ignored. The status lies outside the CRC and can change later without spoiling it.
  Put32(b + 40, UpdateCrc32(0, b, 40));
  Put32(b + 44, e.status);
}

bool AllocationEntryShapeValid(const uint8_t b[kAllocationEntrySize], const FlashGeometry& geometry) {
  const AllocationEntry e = DecodeAllocationEntry(b);
  if (UpdateCrc32(0, b, 40) != e.crc || e.magic != kAllocationMagic || e.zero != 0) return false;
  // One test for all four addresses: a low bit set in any of them means it is not a multiple of 4.
  if (((e.fileStart | e.fileEnd | e.osStart | e.osEnd) & 3) != 0) return false;
  // The file area may touch the OS/apps area or leave a gap before it, but neither area may be
  // empty.
  if (!(e.fileStart < e.fileEnd && e.fileEnd <= e.osStart && e.osStart < e.osEnd)) return false;
  if (e.fileStart < kLowestFileStart || e.osEnd >= kAddressSpaceTop) return false;
  // Later reads, erases and the module chain go where the entry says:
  // it must lie inside this flash.
  if (!geometry.HasLayout() || e.fileStart < geometry.Base() || e.osEnd > geometry.FixedUseStart()) return false;
  return true;
}

// Works on the copy in table_, so that must be filled first. It may also write to the device, at
// the entry's status word: for index 2 that is 0x3FF4010 + 96 + 44 = 0x3FF409C.
bool AllocationTable::CheckEntry(int index) {
  const uint8_t* entry = table_ + index * kAllocationEntrySize;
  if (!AllocationEntryShapeValid(entry, geometry_)) return false;
  const uint32_t statusAddress = kAllocationTableAddress + index * kAllocationEntrySize + 44;
  const uint32_t status = Get32(entry + 44);
  uint8_t word[4];
  // A blank slot does not get this far, since its magic is wrong; this one has a sound CRC and
  // lacks only its status.
  if (status == 0xFFFFFFFFu) {
    // Written but never committed: mark it abandoned.
    Put32(word, kStatusAbandoned);
    link_.WriteMemory(statusAddress, 4, word, nullptr);
    return false;
  }
  if (!Committed(status)) return false;
  // The same status is written again and read back, and the entry counts only if the device takes
  // the write and still shows it committed.
  Put32(word, status);
  uint8_t back[4] = {};
  if (!link_.WriteMemory(statusAddress, 4, word, nullptr) || !link_.ReadMemory(statusAddress, 4, back, nullptr))
    return false;
  return Committed(Get32(back));
}

void AllocationTable::ReadTable(uint16_t flashType) {
  const uint16_t type = flashType != 0 ? flashType : geometry_.FlashType();
  // Entries are checked against the flash of the type being read.
  geometry_.SetLayout(type, 0, 0, 0, 0, 0, 0);
  validIndex_ = -1;
  uint8_t table[kAllocationTableSize];
  // Read into a local buffer first, so that a failed read leaves table_ as it was. The geometry
  // then stays on the type's defaults.
  if (link_.ReadMemory(kAllocationTableAddress, kAllocationTableSize, table, nullptr)) {
    std::memcpy(table_, table, sizeof table_);
    // The search runs downwards and stops at the first valid entry, so lower entries are neither
    // checked nor marked.
    for (int i = kAllocationEntries - 1; i >= 0; --i) {
      if (CheckEntry(i)) {
        validIndex_ = i;
        break;
      }
    }
  }
  if (validIndex_ < 0) return;
  const AllocationEntry e = DecodeAllocationEntry(table_ + validIndex_ * kAllocationEntrySize);
  // Byte spans become sector counts: a file area from 0x3F80000 to 0x3FD0000 gives 5.
  geometry_.SetLayout(type, static_cast<int>((e.fileEnd - e.fileStart) / kBigSector),
                      static_cast<int>((e.osStart - e.fileEnd) / kBigSector),
                      static_cast<int>((e.osEnd - e.osStart) / kBigSector), e.blocks1K, e.blocks4K, e.thunkBlocks);
}

bool AllocationTable::EraseJoined(uint32_t from, uint32_t to) {
  for (uint32_t address = from; address < to; address += kBigSector) {
    if (link_.IsBlank(address, kBigSector)) continue;
    if (!link_.EraseSector(address, nullptr)) return false;
  }
  return true;
}

bool AllocationTable::Allocate(int fileSectors, int osSectors, int blocks1K, int blocks4K, int thunkBlocks,
                               bool modulesPresent, FlintmarkMessage* error) {
  auto fail = [&](uint32_t id) {
    // A message already in *error is kept; the result is false either way.
    if (error && error->Empty()) error->Set(id);
    return false;
  };
  if (!geometry_.HasLayout()) return fail(kNoLoaderInfo);
  const uint32_t S = kBigSector;
  const uint32_t base = geometry_.Base();
  const uint32_t fixed = geometry_.FixedUseStart();
  AllocationEntry old;
  if (validIndex_ >= 0) {
    old = DecodeAllocationEntry(table_ + validIndex_ * kAllocationEntrySize);
  } else {
    old.fileStart = base;
    // With no entry the defaults stand in for the old division, without a gap: the OS/apps area
    // runs from the file area's end to the fixed-use sectors.
    old.fileEnd = old.osStart = base + uint32_t(geometry_.FileSectors()) * S;
    old.osEnd = fixed;
  }
  // 1-2: the two areas.
  if (fileSectors == 1) return fail(kFileAreaTooSmall);
  const uint32_t F = fileSectors > 1 ? uint32_t(fileSectors) : (old.fileEnd - old.fileStart) / S;
  if (osSectors == 1) return fail(kOsAreaTooSmall);
  // The fit test that follows multiplies in 64 bits, because 65536 sectors of 64 KiB would wrap to
  // 0 in 32 bits and seem to fit.
  const uint32_t A = osSectors > 1 ? uint32_t(osSectors) : (old.osEnd - old.osStart) / S;
  // 3: both must fit below the fixed-use sectors.
  if (uint64_t{fixed - base} < uint64_t{S} * (uint64_t{F} + A)) return fail(kTooLarge);
  // 4-5: reserved RAM and thunk.
  const int k1 = blocks1K < 0 ? old.blocks1K : blocks1K;
  const int k4 = blocks4K < 0 ? old.blocks4K : blocks4K;
  if (k1 > 127 || k4 > 127) return fail(kReservedRamRange);
  const int t = thunkBlocks < 0 ? old.thunkBlocks : thunkBlocks;
  if (t != old.thunkBlocks && modulesPresent) return fail(kThunkUnchanged);
  if (t > 3) {
    if (error && error->Empty()) {
      error->Set(kTooManyThunkBlocks);
      // The message takes the count times 64, so 4 blocks are reported as 256.
      error->AddNumber(static_cast<uint32_t>(t) * 64);
    }
    return false;
  }
  // 6-7: entry 0 of an erased table.
  uint8_t table[kAllocationTableSize];
  std::memset(table, 0xFF, sizeof table);
  const int index = 0;
  AllocationEntry entry;
  entry.magic = kAllocationMagic;
  // The file area grows up from the base and the OS/apps area down from the fixed-use sectors,
  // leaving the gap between them. With base 0x3F80000, fixed 0x3FF0000, F = 4 and A = 2, the file
  // area ends at 0x3FC0000, the other starts at 0x3FD0000, and one sector is unused.
  entry.fileStart = base;
  entry.fileEnd = base + F * S;
  entry.osStart = fixed - A * S;
  entry.osEnd = fixed;
  entry.blocks1K = static_cast<uint16_t>(k1);
  entry.blocks4K = static_cast<uint16_t>(k4);
  entry.thunkBlocks = static_cast<uint16_t>(t);
  entry.status = kStatusCommitted;
  uint8_t* bytes = table + index * kAllocationEntrySize;
  EncodeAllocationEntry(entry, bytes);
  // 8: what leaves an area must be blank, and the file area keeps a blank sector.
  if (entry.fileEnd < old.fileEnd && !link_.IsBlank(entry.fileEnd, old.fileEnd - entry.fileEnd))
    return fail(kFileSectorNotBlank);
  if (entry.osStart > old.osStart && !link_.IsBlank(old.osStart, entry.osStart - old.osStart))
    return fail(kOsSectorNotBlank);
  // Only a shrinking file area is counted; this and the blank checks come before the erase, so a
  // refusal leaves the old table in force.
  if (entry.fileEnd < old.fileEnd) {
    int blank = 0;
    for (uint32_t a = entry.fileStart; a < entry.fileEnd; a += S) blank += link_.IsBlank(a, S) ? 1 : 0;
    if (blank == 0) return fail(kNoBlankFileSector);
  }
  // 9: the allocation sector, erased.
  const uint16_t type = geometry_.FlashType();
  if (!link_.EraseSector(kAllocationSector, nullptr) || !link_.IsBlank(kAllocationSector, 0x2000)) {
    fail(kTableNotErased);
    // Brings table_, validIndex_ and the geometry back in line with whatever the device now holds.
    ReadTable(type);
    return false;
  }
  // From here until the commit the device has no valid entry, and the members say the same.
  geometry_.SetLayout(type, 0, 0, 0, 0, 0, 0);
  validIndex_ = -1;
  // 10: write, read back, then commit.
  const uint32_t at = kAllocationTableAddress + index * kAllocationEntrySize;
  uint8_t back[kAllocationEntrySize];
  // The order carries the safeguard: 44 bytes are written and compared before the status follows.
  // If power fails in between, the status still reads erased and a later CheckEntry marks the
  // entry abandoned.
  bool ok = link_.WriteMemory(at, 44, bytes, nullptr) && link_.ReadMemory(at, 44, back, nullptr) &&
            std::memcmp(back, bytes, 44) == 0 && link_.WriteMemory(at + 44, 4, bytes + 44, nullptr) &&
            link_.ReadMemory(at + 44, 4, back + 44, nullptr) && std::memcmp(back + 44, bytes + 44, 4) == 0;
  if (!ok) {
    fail(kCommitFailed);
    ReadTable(type);
    return false;
  }
  // 11: the new division.
  geometry_.SetLayout(type, static_cast<int>(F), static_cast<int>((entry.osStart - entry.fileEnd) / S),
                      static_cast<int>(A), entry.blocks1K, entry.blocks4K, entry.thunkBlocks);
  std::memcpy(table_, table, sizeof table_);
  // The new division now holds on the device and in memory. A failed erase below still returns
  // false but does not bring the old one back.
  validIndex_ = index;
  // 12: sectors that joined an area start empty.
  if (entry.fileEnd > old.fileEnd && !EraseJoined(old.fileEnd, entry.fileEnd)) return fail(kFileExtensionNotErased);
  if (entry.osStart < old.osStart && !EraseJoined(entry.osStart, old.osStart)) return fail(kCodeExtensionNotErased);
  return true;
}

}  // namespace flintmark
