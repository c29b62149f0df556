/*
 * Answers where the OS, the file system, the NV areas and the boot sectors of a device lie, and
 * whether a command's range may be touched. It combines three sources: the configuration table,
 * the flash descriptors in slots_, and the range of the OS being handled. The flag nand_ decides
 * the unit throughout: block numbers for NAND, byte addresses for NOR. LoadMCT or InitFromBootrom
 * with loadTable has to come before SetOS, which needs the table's entries. Until an OS is known,
 * a dynamic file system has an end but no start. Region ends are inclusive, while osEnd_ is one
 * past the last OS byte.
 */
#include "cfp/model/memory/MemoryMap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cfp/model/metrics/Bootrom.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {

uint32_t Word(const uint8_t* entry, unsigned offset) { return MemoryConfigTable::EntryWord(entry, offset); }

// An aligned value stays as it is and a unit of 0 changes nothing: 0x01512345 with unit 0x10000
// gives 0x01520000. The sum is formed in 64 bits so that it cannot wrap before the division.
uint32_t RoundUp(uint32_t value, uint32_t unit) {
  if (unit == 0) return value;
  const uint64_t rounded = (uint64_t{value} + unit - 1) / unit * unit;
  return static_cast<uint32_t>(rounded);
}

uint32_t RoundDown(uint32_t value, uint32_t unit) { return unit == 0 ? value : value - value % unit; }

// (end + 1) rounded down to `unit`, minus 1, in 64 bits so an end of
// 0xFFFFFFFF does not wrap.
uint32_t EndRoundedDown(uint32_t end, uint32_t unit) {
  // With unit 0x10000 an end of 0x017EFFFF stays, since the next address is already a multiple,
  // while 0x017F7FFF drops to 0x017EFFFF.
  if (unit == 0) return end;
  const uint64_t next = uint64_t{end} + 1;
  return static_cast<uint32_t>(next - next % unit - 1);
}

// Both ranges include their last address or block. That start does not lie above end is a
// precondition; it is not tested.
bool Inside(uint32_t start, uint32_t end, uint32_t low, uint32_t high) { return start >= low && end <= high; }

// A message built with printf-style pieces and copied into the caller's
// buffer, cut to its size.
class Message {
 public:
  // The format attribute counts the implicit this as argument 1, hence 2 and 3. One call adds at
  // most 127 characters, so long texts have to be appended in several pieces; the whole string has
  // no such limit.
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char piece[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    text_ += piece;
  }
  // The ranges of a refusal: the first plain, every further one after " or ".
  void AppendRange(uint32_t start, uint32_t end) {
    if (ranges_++ == 0)
      Append("0x%08X-0x%08X", start, end);
    else
      Append(" or 0x%08X-0x%08X", start, end);
  }
  void CopyTo(char* buffer, uint32_t size) const {
    if (buffer == nullptr || size == 0) return;
    // One byte is kept for the terminator: a size of 16 copies at most 15 characters. The test
    // above rules out size 0, for which size - 1 would wrap.
    const size_t n = text_.size() < size - 1 ? text_.size() : size - 1;
    std::memcpy(buffer, text_.data(), n);
    buffer[n] = '\0';
  }

 private:
  std::string text_;
  int ranges_ = 0;
};

// NOR flash ids whose boot block and table sector differ from the usual.
bool IsLargeBootChip(uint32_t id) {
  return id == 0x88108811u || id == 0x88110020u || id == 0x88530089u || id == 0x88650089u;
}

}  // namespace

// A null hardware is accepted: InitFromBootrom then refuses to work, and the RAM bounds read as
// 0xFFFFFFFF.
MemoryMap::MemoryMap(HardwareSpecifics* hardware) : hardware_(hardware), norChips_(&NorFlashChipTable::BuiltIn()) {
  ResetSlots();
}

// Id 0 marks a slot as empty, and FindChipAtAddress passes over it.
void MemoryMap::ResetSlots() {
  for (auto& slot : slots_) slot = FlashDescriptor{kFlashNone, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  slotCount_ = 0;
}

// The End wrapper marks the second number as the inclusive last address or block. The constructor
// used without it, as in GetPasswordSector, is given a length in that place. The region also
// carries nand_ as its unit.
void MemoryMap::SetRegion(MemoryRegion& region, uint32_t start, uint32_t end) const {
  region = MemoryRegion(start, MemoryRegion::End{end}, nand_);
}

// --- Filling the map -------------------------------------------------------

bool MemoryMap::SetFlashInfo(const FlashDescriptor* descriptors) {
  // The map's own slots need no work, and going on would let ResetSlots wipe the very descriptors
  // being read.
  if (descriptors == slots_) return true;
  if (descriptors == nullptr) return false;
  const FlashDescriptor& first = descriptors[0];
  // A NAND chip entry in the table is enough to switch to block units, whatever kind the first
  // descriptor has. The table should therefore be loaded before this call.
  nand_ = first.kind == kFlashNandFromTable || first.kind == kFlashNandExplicit ||
          table_.CountEntries(MCT_FLASH_CHIP_NAND) > 0;
  if (nand_ && first.kind == kFlashNandExplicit) {
    nandId_ = first.id;
    blockSize_ = first.start;
    // An explicit descriptor carries the block size in start, the last block in end and the page
    // size in config: an end of 2047 means 2048 blocks. The branch below takes end as the count
    // itself, but both store the last block in the slot.
    blockCount_ = first.end + 1;
    pageSize_ = first.config;
    ResetSlots();
    slots_[0] = FlashDescriptor{kFlashNandExplicit, first.id, blockSize_, blockCount_ - 1, pageSize_};
    slotCount_ = 1;
    flashInfo_ = true;
    return true;
  }
  if (nand_) {
    // A NAND descriptor's end is its block count.
    const NandFlashChip* chip = FindNandFlashChip(first.id);
    if (chip != nullptr)
      pageSize_ = chip->pageSize;
    else if (pageSize_ == 0)
      return false;
    // An id missing from the chip list gets this far if a page size is already known, for example
    // the one InitFromBootrom derived from the driver bits.
    nandId_ = first.id;
    blockSize_ = first.start;
    blockCount_ = first.end;
    ResetSlots();
    slots_[0] = FlashDescriptor{kFlashNandFromTable, first.id, blockSize_, blockCount_ - 1, 0};
    slotCount_ = 1;
    flashInfo_ = true;
    return true;
  }
  ResetSlots();
  for (int i = 0; i < kMaxFlashDescriptors && descriptors[i].id != 0; ++i) {
    // The list ends at the first id 0 or at kMaxFlashDescriptors. An unknown chip still uses up
    // its slot, with id 0, so later chips keep their positions and address lookups pass over the
    // gap.
    slots_[i] = FlashDescriptor{kFlashNone, 0, 0, 0, 0};
    if (norChips_->Contains(descriptors[i].id))
      slots_[i] = FlashDescriptor{descriptors[i].kind, descriptors[i].id, descriptors[i].start, descriptors[i].end, 0};
    ++slotCount_;
  }
  flashInfo_ = true;
  return true;
}

// Sets the map up from what the bootrom reports: security state and hardware first, then page and
// block size, then, if asked for, the table. The steps write to members as they go, so after an
// error the map may be partly changed.
int MemoryMap::InitFromBootrom(const Bootrom& bootrom, bool loadTable) {
  if (!bootrom.HasMetrics()) return kBadArgument;
  secure_ = bootrom.IsSecurityEnabled();
  const uint32_t hardwareId = bootrom.GetHardwareID();
  if (hardware_ == nullptr) return kBadArgument;
  const int selected = hardware_->Select(hardwareId, secure_);
  if (selected != kOk) return selected;

  const uint32_t drivers = bootrom.GetDrivers();
  // This path reports success with security state and hardware selected but with nand_ and the
  // flash geometry left as they were.
  if (!loadTable && (drivers & 0x10) != 0 && bootrom.GetMetricsVersion() >= 0x60013u) return kOk;

  flashInfo_ = true;
  const uint8_t* external = nullptr;
  uint32_t externalLength = 0;
  // The carried table has two uses below: as a source of page and block size, and as the table to
  // load.
  const bool hasExternal = bootrom.GetMemoryConfigTable(&external, &externalLength) == kOk;
  uint32_t flashId = 0;
  const int flashResult = bootrom.GetFlashID(flashId);
  if (flashResult == kFieldNotInMetrics) {
    // Without a flash id the driver bits decide. A block is taken as 64 pages: 64 * 2048 = 0x20000
    // bytes, or 64 * 4096 = 0x40000. With neither bit of 0x14 set, nand_ keeps its value.
    if ((drivers & 0x14) != 0) {
      nand_ = true;
      pageSize_ = (drivers & 0x20) != 0 ? 4096 : 2048;
      blockSize_ = 64 * pageSize_;
    }
  } else if (flashResult != kOk) {
    return flashResult;
  } else if (flashId != 0 && flashId != 0x802) {
    const NandFlashChip* chip = FindNandFlashChip(flashId);
    if (chip == nullptr) return kFlashInfoUnusable;
    nand_ = true;
    nandId_ = flashId;
    pageSize_ = chip->pageSize;
    blockSize_ = chip->blockSize;
  } else {
    // The geometry comes from the table the bootrom carries.
    if (!hasExternal) return kFlashInfoUnusable;
    // A temporary table is used so that table_ stays untouched when loadTable is false. If the
    // bytes do not validate, FindEntry returns null and the fallbacks below apply.
    MemoryConfigTable carried(external, externalLength, hardwareId);
    const uint8_t* config = nullptr;
    // Looks for the first configuration entry whose upper header half, the number DumpEntry prints
    // as type, is 0. Its words at 4 and 8 are then used as page and block size.
    for (const uint8_t* e = carried.FindEntry(MCT_NAND_CFG); e != nullptr; e = carried.FindEntry(MCT_NAND_CFG, e))
      if ((Word(e, 0) >> 16) == 0) {
        config = e;
        break;
      }
    if (config != nullptr) {
      pageSize_ = Word(config, 4);
      blockSize_ = Word(config, 8);
    } else if (flashId == 0x802) {
      // Id 0x802 has a fallback of 4096-byte pages and 0x80000-byte blocks, which is 128 pages a
      // block. Id 0 has none and fails.
      pageSize_ = 4096;
      blockSize_ = 0x80000;
    } else {
      return kFlashInfoUnusable;
    }
    nand_ = true;
    nandId_ = flashId;
  }

  if (loadTable) {
    // Without a carried table Load receives null and picks the built-in default for the hardware
    // id, or fails if there is none.
    const int loaded = table_.Load(hasExternal ? external : nullptr, hasExternal ? externalLength : 0, hardwareId);
    if (loaded != kOk) return loaded;
    if (const uint8_t* chip = Find(MCT_FLASH_CHIP_NAND)) {
      // The descriptor's end is a block count: one past the entry's last block.
      const FlashDescriptor nandChip[2] = {{kFlashNandFromTable, nandId_, blockSize_, Word(chip, 8) + 1, 0},
                                           {kFlashNone, 0, 0, 0, 0}};
      // This call fills blockCount_ and the slot. An entry whose last block is 2047 is passed on
      // as 2048. With no NAND chip entry the block count stays as it was.
      SetFlashInfo(nandChip);
    }
  }
  // Later code multiplies and divides by the block size, so a NAND map without one is refused
  // here.
  if (nand_ && (blockSize_ == 0 || pageSize_ == 0)) return kFailed;
  flashInfo_ = true;
  return kOk;
}

// Loads the table, then describes the flash either from the caller's descriptors or, when these
// are null, by deriving a NOR chip id from the total size.
int MemoryMap::LoadMCT(const void* data, uint32_t length, uint32_t hardwareId, const FlashDescriptor* descriptors) {
  const int loaded = table_.Load(data, length, hardwareId);
  if (loaded != kOk) return loaded;
  if (descriptors != nullptr) {
    SetFlashInfo(descriptors);
    return kOk;
  }
  uint32_t id = 0;
  // The sum of the chip entries selects the id: 0x01000000-0x013FFFFF is 0x400000 bytes and gives
  // 0x53000101. At 0x1000000 bytes the number of chip entries matters too. A size not listed
  // leaves the descriptors as they are and still counts as success.
  switch (GetTotalFlashSize()) {
    case 0x200000: id = 0x2B000101u; break;
    case 0x400000: id = 0x53000101u; break;
    case 0x800000: id = 0x7E020101u; break;
    case 0x1000000: id = table_.CountEntries(MCT_FLASH_CHIP) == 2 ? 0x7E020101u : 0x7E200001u; break;
    case 0x2000000: id = 0x7E180001u; break;
    default: return kOk;
  }
  // The one derived chip spans all 32-bit addresses, so a lookup finds it wherever the table puts
  // the flash.
  const FlashDescriptor derived[2] = {{kFlashNor, id, 0, 0xFFFFFFFFu, 0}, {kFlashNone, 0, 0, 0, 0}};
  return SetFlashInfo(derived) ? kOk : kFlashInfoUnusable;
}

// Needs a loaded table with a chip entry. The OS range is stored before the check for file-system
// entries, so it is kept even when that check ends in kRegionNotFound.
int MemoryMap::SetOS(const OS& os) {
  if (!os.HasMetrics()) return kBadArgument;
  if (!Has(MCT_FLASH_CHIP) && !Has(MCT_FLASH_CHIP_NAND)) return kRegionNotFound;
  // An OS that has metrics but is not present clears the flag, and regions are then worked out
  // from the table alone.
  osKnown_ = os.IsPresent();
  if (osKnown_) {
    osStart_ = os.GetStart();
    osEnd_ = os.GetEnd();
  }
  for (int type : {MCT_FS_FIXED, MCT_FS_DYNAMIC, MCT_FS_DYNAMIC_MINSTART, MCT_FS_FIXED_MINSTART, MCT_FS_DYNAMIC_NAND,
                   MCT_FS_FIXED_NAND})
    if (Has(type)) return kOk;
  return kRegionNotFound;
}

// --- Chips and sectors -----------------------------------------------------

int MemoryMap::GetMCTFlashChipCount() const {
  return table_.CountEntries(MCT_FLASH_CHIP) + table_.CountEntries(MCT_FLASH_CHIP_NAND);
}

// The index counts entries in table order and is not the chip number in byte 2. Null when the
// table has fewer entries.
const uint8_t* MemoryMap::ChipEntry(int index) const {
  if (index < 0) return nullptr;
  const uint8_t* entry = Find(ChipEntryType());
  for (int i = 0; i < index && entry != nullptr; ++i) entry = Find(ChipEntryType(), entry);
  return entry;
}

// Gives a byte address in both modes: block 8 of 0x20000 bytes becomes 0x100000. The product is
// formed in 64 bits because NAND sizes can pass 4 GB.
int MemoryMap::GetFlashChipBase(int index, uint64_t* address) const {
  if (index < 0 || address == nullptr) return kBadArgument;
  const uint8_t* entry = ChipEntry(index);
  if (entry == nullptr) return kRegionNotFound;
  *address = nand_ ? uint64_t{Word(entry, 4)} * blockSize_ : Word(entry, 4);
  return kOk;
}

// For NAND the byte end is one less than the start of the block after the last: last block 2047 of
// 0x20000 bytes gives 2048 * 0x20000 - 1 = 0x0FFFFFFF.
int MemoryMap::GetFlashChipEnd(int index, uint64_t* address) const {
  if (index < 0 || address == nullptr) return kBadArgument;
  const uint8_t* entry = ChipEntry(index);
  if (entry == nullptr) return kRegionNotFound;
  *address = nand_ ? (uint64_t{Word(entry, 8)} + 1) * blockSize_ - 1 : Word(entry, 8);
  return kOk;
}

// Either output may be null when the caller wants just the other.
int MemoryMap::GetFlashChipNumber(int index, uint32_t* chip, uint32_t* sub) const {
  if (index < 0) return kBadArgument;
  const uint8_t* entry = ChipEntry(index);
  if (entry == nullptr) return kRegionNotFound;
  if (chip != nullptr) *chip = entry[2];
  if (sub != nullptr) *sub = entry[3];
  return kOk;
}

// Adds up every entry with this chip number, since a chip can be split into several sub entries.
// If the extra size of one NOR entry cannot be found, the whole result is 0 rather than a partial
// sum.
uint64_t MemoryMap::GetFlashChipSize(uint32_t chip) const {
  uint64_t size = 0;
  for (const uint8_t* e = Find(MCT_FLASH_CHIP); e != nullptr; e = Find(MCT_FLASH_CHIP, e)) {
    if (e[2] != chip) continue;
    const uint32_t start = Word(e, 4);
    const uint32_t end = Word(e, 8);
    uint32_t extra = 0;
    if (GetChipExtraSize(start, &extra) != kOk) return 0;
    size += uint64_t{end} - start + 1 + extra;
    // This exact range counts 64 bytes more, on top of the extra size from the chip list.
    if (start == 0x80000000u && end == 0x803FFFFFu) size += 64;
  }
  for (const uint8_t* e = Find(MCT_FLASH_CHIP_NAND); e != nullptr; e = Find(MCT_FLASH_CHIP_NAND, e))
    if (e[2] == chip) size += (uint64_t{Word(e, 8)} - Word(e, 4) + 1) * blockSize_;
  return size;
}

// The output is set to 0 before any lookup, so a chip without usable extra data leaves a defined
// value beside the error code. NAND maps report success with 0.
int MemoryMap::GetChipExtraSize(uint32_t address, uint32_t* size) const {
  if (size == nullptr) return kBadArgument;
  *size = 0;
  if (nand_) return kOk;
  const NorFlashChip& row = norChips_->FindOrDefault(FindChipAtAddress(address));
  if (row.extraFlag == 0) return kFlashInfoUnusable;
  *size = row.extraSize;
  return kOk;
}

int MemoryMap::GetChipExtraSizeByIndex(int index, uint32_t* size) const {
  uint64_t base = 0;
  const int result = GetFlashChipBase(index, &base);
  if (result != kOk) return result;
  return GetChipExtraSize(static_cast<uint32_t>(base), size);
}

// Mappings are left out because they show parts of a chip at another address and would count
// twice. The default chip range 0x01000000-0x017FFFFF gives 0x800000. LoadMCT picks its chip id by
// this number.
uint64_t MemoryMap::GetTotalFlashSize() const {
  if (!table_.IsValid()) return 0;
  if (nand_) return uint64_t{blockCount_} * blockSize_;
  uint64_t total = 0;
  for (const uint8_t* e = Find(MCT_FLASH_CHIP); e != nullptr; e = Find(MCT_FLASH_CHIP, e))
    total += uint64_t{Word(e, 8)} - Word(e, 4) + 1;
  return total;
}

// Failure comes back as kFailed in place of an id, so callers compare with that and not with 0.
// NAND slots hold the block size in start and the last block in end, so the comparison has a
// meaning just for NOR.
uint32_t MemoryMap::FindChipAtAddress(uint32_t address, bool skip) const {
  if (skip) return kFailed;
  for (const auto& slot : slots_)
    if (slot.id != 0 && slot.start <= address && address <= slot.end) return slot.id;
  return kFailed;
}

// Returns 0 when no chip or no layout fits, and RoundDown, RoundUp and the switches on sector size
// each cope with 0.
uint32_t MemoryMap::GetSectorSize(uint32_t address) const {
  if (nand_) return blockSize_;
  const uint32_t id = FindChipAtAddress(address);
  if (id == kFailed) return 0;
  // These two ids get their layout from fixed address windows instead of the chip list, chosen by
  // the number of flash ranges.
  if (id == 0x7E200001u || id == 0x7E180001u) {
    switch (GetFlashRangeCount()) {
      case 3:
        return (address > 0xFFFFu && address < 0x17F0000u) || (address >= 0x1C00000u && address <= 0x1FFFFFFu)
                   ? 0x10000u
                   : 8192u;
      case 1:
      case 2:
        // The first and the last 64 KB of each 16 MB have 8 KB sectors, the rest 64 KB. For
        // 0x01005000 the masked difference is 0xFF5000, not below 0xFE0000, so 8192; for
        // 0x01010000 it is 0, so 0x10000. Below 0x10000 the unsigned subtraction wraps, and the
        // mask still gives the right window.
        return ((address - 0x10000u) & 0xFFFFFFu) < 0xFE0000u ? 0x10000u : 8192u;
      default:
        return 0;
    }
  }
  const NorFlashChip& row = norChips_->FindOrDefault(id);
  const uint32_t relative = TranslateAddress(address);
  if (relative == 0xFFFFFFFFu) return 0;
  // The mask folds the chip-relative offset into the pattern the row describes; offsets from lower
  // up to but not including upper have the inner sector size.
  const uint32_t offset = relative & row.mask;
  return row.lower <= offset && offset < row.upper ? row.innerSector : row.outerSector;
}

// NAND positions are block numbers and thus aligned already. An address on no known chip has
// sector size 0 and comes back unchanged.
uint32_t MemoryMap::AlignDownToSector(uint32_t address) const {
  if (nand_) return address;
  return RoundDown(address, GetSectorSize(address));
}

// Treats the address as a range of length one and offers it to each chip entry in turn; the first
// chip that contains it yields the chip-relative offset. The copies are made afresh for each try
// because GetChipRange rewrites its arguments.
uint32_t MemoryMap::TranslateAddress(uint32_t address) const {
  for (const uint8_t* e = Find(ChipEntryType()); e != nullptr; e = Find(ChipEntryType(), e)) {
    uint32_t first = address;
    uint32_t last = address;
    if (GetChipRange(e[2], e[3], &first, &last)) return first;
  }
  return 0xFFFFFFFFu;
}

// Turns the range from *address to *last into offsets from the start of the given chip, in place.
// It first tries the chip's own addresses that are not mapped elsewhere, then the windows at which
// mappings show parts of the chip. When it returns false both values are unchanged.
bool MemoryMap::GetChipRange(uint32_t chip, uint32_t sub, uint32_t* address, uint32_t* last) const {
  const uint8_t* entry = nullptr;
  for (const uint8_t* e = Find(ChipEntryType()); e != nullptr; e = Find(ChipEntryType(), e))
    if (e[2] == chip && e[3] == sub) {
      entry = e;
      break;
    }
  if (entry == nullptr || address == nullptr || last == nullptr) return false;
  const uint32_t chipStart = Word(entry, 4);
  const uint32_t chipEnd = Word(entry, 8);
  if (chipStart != 0xFFFFFFFFu || chipEnd != 0xFFFFFFFFu) {
    // The chip's own addresses less the parts mapped elsewhere; signed so a
    // mapping at 0 cannot wrap.
    int64_t c = chipStart;
    int64_t d = chipEnd;
    // Cuts mapped parts off either end. After a cut the search restarts at the first mapping,
    // because the new bound may lie in one already passed; each cut shrinks the range, so the loop
    // ends. Chip 0x01000000-0x01FFFFFF with 0x01F00000-0x01FFFFFF mapped away keeps
    // 0x01000000-0x01EFFFFF. A mapping that touches neither end cuts nothing.
    for (const uint8_t* m = Find(MCT_MAPPING); m != nullptr && c <= d;) {
      const int64_t s = Word(m, 4);
      const int64_t t = Word(m, 8);
      if (d >= s && d <= t) {
        d = s - 1;
        m = Find(MCT_MAPPING);
      } else if (c >= s && c <= t) {
        c = t + 1;
        m = Find(MCT_MAPPING);
      } else {
        m = Find(MCT_MAPPING, m);
      }
    }
    if (c <= d && c <= *address && *last <= d) {
      *address -= chipStart;
      *last -= chipStart;
      return true;
    }
  }
  for (const uint8_t* m = Find(MCT_MAPPING); m != nullptr; m = Find(MCT_MAPPING, m)) {
    const uint32_t s = Word(m, 4);
    const uint32_t t = Word(m, 8);
    const uint32_t target = Word(m, 12);
    // The source part of the mapping must lie wholly in this chip, otherwise it belongs to another
    // one.
    if (s < chipStart || t > chipEnd) continue;
    if (target <= *address && uint64_t{*last} <= uint64_t{target} + (t - s)) {
      // Moves from the mapped address to the source and then to the chip offset. With s
      // 0x01F00000, target 0x00400000 and chip start 0x01000000 the shift is 0x00B00000, so
      // 0x00410000 becomes 0x00F10000. A target above the source makes the shift wrap, and the
      // addition wraps it back.
      const uint32_t shift = s - target - chipStart;
      *address += shift;
      *last += shift;
      return true;
    }
  }
  return false;
}

// --- Regions ---------------------------------------------------------------

int MemoryMap::GetFlashRangeCount() const {
  // The count sets the numbering GetFlashRange uses: chip entries first, then one range for each
  // mapping. NAND is a single range of blocks.
  if (nand_) return 1;
  return table_.CountEntries(MCT_FLASH_CHIP) + table_.CountEntries(MCT_MAPPING);
}

// For a chip it returns the addresses left after mappings are cut from its ends, for a mapping the
// addresses at which the part appears.
int MemoryMap::GetFlashRange(int index, MemoryRegion& region) const {
  if (index < 0) return kBadArgument;
  if (nand_) {
    // Without a block count (no NAND chip entry yet) there is no range.
    if (index != 0 || blockCount_ == 0) return kRegionNotFound;
    SetRegion(region, 0, blockCount_ - 1);
    return kOk;
  }
  const int chips = table_.CountEntries(MCT_FLASH_CHIP);
  if (index < chips) {
    const uint8_t* entry = ChipEntry(index);
    const int64_t chipStart = Word(entry, 4);
    const int64_t chipEnd = Word(entry, 8);
    int64_t start = chipStart;
    int64_t end = chipEnd;
    // The same trimming as in GetChipRange, and it has to stay in step with it: a range reported
    // here should be one whose addresses can be translated there. Signed 64-bit bounds let s - 1
    // go below 0.
    for (const uint8_t* m = Find(MCT_MAPPING); m != nullptr && start <= end;) {
      const int64_t s = Word(m, 4);
      const int64_t t = Word(m, 8);
      if (start >= s && start <= t) {
        start = t + 1;
        m = Find(MCT_MAPPING);
      } else if (end >= s && end <= t) {
        end = s - 1;
        m = Find(MCT_MAPPING);
      } else {
        m = Find(MCT_MAPPING, m);
      }
    }
    SetRegion(region, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    const bool inside = (start >= chipStart && start <= chipEnd) || (end >= chipStart && end <= chipEnd);
    return inside ? kOk : kFailed;
  }
  const uint8_t* mapping = Find(MCT_MAPPING);
  // With one chip entry, index 1 is the first mapping and index 2 the second.
  for (int i = chips; i < index && mapping != nullptr; ++i) mapping = Find(MCT_MAPPING, mapping);
  if (mapping == nullptr) return kRegionNotFound;
  const uint32_t target = Word(mapping, 12);
  // The length comes from the source part: 0x01F00000-0x01FFFFFF shown at 0x00400000 gives
  // 0x00400000-0x004FFFFF.
  SetRegion(region, target, target + (Word(mapping, 8) - Word(mapping, 4)));
  return kOk;
}

// The start is the table entry's in every case. The end comes from the known OS or, without one,
// from the table as the furthest the OS could reach.
int MemoryMap::GetOSRegion(MemoryRegion& region) const {
  const uint8_t* os = nullptr;
  for (int type : {MCT_OS_FIXED, MCT_OS_DYNAMIC, MCT_OS_FIXED_NAND, MCT_OS_DYNAMIC_NAND})
    if (os == nullptr) os = Find(type);
  if (os == nullptr) return kRegionNotFound;
  const uint32_t start = Word(os, 4);
  if (osKnown_) {
    if (nand_) {
      if (blockSize_ == 0) return kFailed;
      // The OS length in bytes is rounded up to whole blocks: 0x123456 bytes in blocks of 0x20000
      // need 10, so an OS starting at block 10 ends at block 19.
      const uint64_t blocks = (uint64_t{osEnd_ - osStart_} + blockSize_ - 1) / blockSize_;
      SetRegion(region, start, static_cast<uint32_t>(start + blocks - 1));
    } else {
      SetRegion(region, start, osEnd_ - 1);
    }
    return kOk;
  }
  if (const uint8_t* e = Find(MCT_OS_FIXED)) {
    SetRegion(region, start, Word(e, 8));
    return kOk;
  }
  // A dynamic OS has no end in its own entry, so the end of the file system it shares its space
  // with is the limit. In these three types the end is the word at offset 8; the dynamic NAND file
  // system keeps it at offset 4 and is handled separately.
  for (int type : {MCT_FS_DYNAMIC, MCT_FS_DYNAMIC_MINSTART, MCT_OS_FIXED_NAND})
    if (const uint8_t* e = Find(type)) {
      SetRegion(region, start, Word(e, 8));
      return kOk;
    }
  if (const uint8_t* e = Find(MCT_FS_DYNAMIC_NAND)) {
    SetRegion(region, start, Word(e, 4));
    return kOk;
  }
  return kRegionNotFound;
}

// If the table has both kinds of entry, the answer is dynamic.
int MemoryMap::IsOSDynamic(bool* dynamic) const {
  const bool isDynamic = Has(nand_ ? MCT_OS_DYNAMIC_NAND : MCT_OS_DYNAMIC);
  const bool isFixed = Has(nand_ ? MCT_OS_FIXED_NAND : MCT_OS_FIXED);
  if (!isDynamic && !isFixed) return kRegionNotFound;
  if (dynamic != nullptr) *dynamic = isDynamic;
  return kOk;
}

// Fits just those entry types that hold start and end at offsets 4 and 8. OS NV, QC NV and fixed
// NOR file-system entries begin with a sector size and must not come through here.
int MemoryMap::StartEndRegion(int type, MemoryRegion& region) const {
  const uint8_t* entry = Find(type);
  if (entry == nullptr) return kRegionNotFound;
  SetRegion(region, Word(entry, 4), Word(entry, 8));
  return kOk;
}

int MemoryMap::GetDSPOSRegion(MemoryRegion& region) const {
  return nand_ ? kFailed : StartEndRegion(MCT_DSP_OS, region);
}

int MemoryMap::GetOSExtRegion(MemoryRegion& region) const {
  return nand_ ? kFailed : StartEndRegion(MCT_OS_EXTENDED, region);
}

int MemoryMap::GetInstallerRegion(MemoryRegion& region) const {
  return StartEndRegion(nand_ ? MCT_INSTALLER_NAND : MCT_INSTALLER, region);
}

int MemoryMap::GetUMPRegion(MemoryRegion& region) const {
  return HasUMPLayout() ? StartEndRegion(MCT_UMP_FIXED_NAND, region) : kFailed;
}

int MemoryMap::GetOSNVRegion(int index, MemoryRegion& region) const {
  if (index < 0) return kBadArgument;
  const int type = nand_ ? MCT_OS_NV_NAND : MCT_OS_NV;
  const uint8_t* entry = Find(type);
  for (int i = 0; i < index && entry != nullptr; ++i) entry = Find(type, entry);
  // An index past the last entry is reported as kBadArgument, where the chip and range lookups
  // answer kRegionNotFound.
  if (entry == nullptr) return kBadArgument;
  // NOR NV entries hold the physical sector size before start and end.
  const unsigned at = nand_ ? 4 : 8;
  SetRegion(region, Word(entry, at), Word(entry, at + 4));
  return kOk;
}

int MemoryMap::GetQCNVRegion(MemoryRegion& region) const {
  if (!nand_) {
    const uint8_t* entry = Find(MCT_QC_NV);
    if (entry == nullptr) return kRegionNotFound;
    SetRegion(region, Word(entry, 8), Word(entry, 12));
    return kOk;
  }
  // On NAND the region joins the modem partition with the first apps partition behind it in the
  // table. Blocks 10-19 and 20-29 give 10-29. If the second does not start right after the first,
  // the region is emptied and 98 returned.
  const uint8_t* modem = Find(MCT_EFS_MODEM_PARTITION);
  if (modem == nullptr) return kRegionNotFound;
  uint32_t last = Word(modem, 8);
  if (const uint8_t* apps = Find(MCT_EFS_APPS_PARTITION, modem)) {
    if (Word(apps, 4) != last + 1) {
      region = MemoryRegion(0u, 0u, nand_);
      return 98;
    }
    last = Word(apps, 8);
  }
  SetRegion(region, Word(modem, 4), last);
  return kOk;
}

// The region starts at the stored address itself and is one sector long, so its length depends on
// the flash chip being known.
int MemoryMap::GetPasswordSector(MemoryRegion& region) const {
  const uint8_t* entry = nand_ ? nullptr : Find(MCT_PASSWORD);
  if (entry == nullptr) return kFailed;
  const uint32_t address = Word(entry, 4);
  region = MemoryRegion(address, GetSectorSize(address), false);
  return kOk;
}

// --- File system -----------------------------------------------------------

int MemoryMap::GetFSRegionCount() const {
  // This count is the upper limit for the index in FSRegionBounds.
  int count = 0;
  for (int type : {MCT_FS_FIXED, MCT_FS_DYNAMIC, MCT_FS_DYNAMIC_MINSTART, MCT_FS_FIXED_MINSTART, MCT_FS_DYNAMIC_NAND,
                   MCT_FS_FIXED_NAND})
    count += table_.CountEntries(type);
  return count;
}

// The file-system regions in order: the dynamic entry first, then each next
// fixed entry after the previous region's entry.
const uint8_t* MemoryMap::FSRegionEntry(int index) const {
  const uint8_t* entry = nand_ ? Find(MCT_FS_DYNAMIC_NAND) : Find(MCT_FS_DYNAMIC);
  if (entry == nullptr && !nand_) entry = Find(MCT_FS_DYNAMIC_MINSTART);
  // A dynamic entry is region 0, so the loop starts at 0 and index 0 takes no step. Without one it
  // starts at -1, and the first step, searching from null, finds the first fixed entry for index
  // 0.
  for (int i = entry != nullptr ? 0 : -1; i < index; ++i) {
    const uint8_t* next = nullptr;
    if (nand_) {
      next = Find(MCT_FS_FIXED_NAND, entry);
    } else {
      // The plain fixed type is tried first; the variant with a minimum start is taken when no
      // plain one follows.
      next = Find(MCT_FS_FIXED, entry);
      if (next == nullptr) next = Find(MCT_FS_FIXED_MINSTART, entry);
    }
    if (next == nullptr) return nullptr;
    entry = next;
  }
  return entry;
}

// Only a dynamic region's start depends on the OS range; its end is the
// entry's own, so the end is known before any OS is.
int MemoryMap::FSRegionBounds(int index, uint32_t* start, uint32_t* end) const {
  if (index < 0 || index >= GetFSRegionCount()) return kBadArgument;
  const uint8_t* entry = FSRegionEntry(index);
  if (entry == nullptr) return kRegionNotFound;
  switch (entry[0]) {
    // Just whole sectors belong to the file system, so the start moves up and the end down: a
    // start of 0x01012000 with 0x10000 sectors becomes 0x01020000. SumRegionSizes rounds the plain
    // fixed type in the same way.
    case MCT_FS_FIXED:
    case MCT_FS_FIXED_MINSTART:
      *end = EndRoundedDown(Word(entry, 12), Word(entry, 16));
      *start = RoundUp(Word(entry, 8), Word(entry, 16));
      return kOk;
    case MCT_FS_FIXED_NAND:
      *end = Word(entry, 8);
      *start = Word(entry, 4);
      return kOk;
    case MCT_FS_DYNAMIC_NAND: {
      *end = Word(entry, 4);
      MemoryRegion os;
      if (!osKnown_) return kNoOSOrFixedFS;
      // The file system begins in the block after the OS: an OS in blocks 10-19 gives a start of
      // 20.
      const int result = GetOSRegion(os);
      if (result != kOk) return result;
      *start = os.GetEnd() + 1;
      return kOk;
    }
    default: {  // MCT_FS_DYNAMIC, MCT_FS_DYNAMIC_MINSTART
      const uint32_t virt = Word(entry, 12);
      *end = EndRoundedDown(Word(entry, 8), virt);
      if (!osKnown_) return kNoOSOrFixedFS;
      *start = RoundUp(osEnd_, virt);
      // The minimum start wins when it is not below the OS end. With osEnd_ 0x01512345 and sectors
      // of 0x10000 the start is 0x01520000; a minimum of 0x01600000 moves it there.
      if (entry[0] == MCT_FS_DYNAMIC_MINSTART && Word(entry, 16) >= osEnd_) *start = RoundUp(Word(entry, 16), virt);
      return kOk;
    }
  }
}

// The region is written on success and otherwise left as the caller passed it.
int MemoryMap::GetFSRegion(int index, MemoryRegion& region) const {
  uint32_t start = 0, end = 0;
  const int result = FSRegionBounds(index, &start, &end);
  if (result == kOk) SetRegion(region, start, end);
  return result;
}

// 0xFFFFFFFF stands for an unknown start, which includes a dynamic region before SetOS has
// supplied an OS.
uint32_t MemoryMap::GetFSRegionStart(int index) const {
  uint32_t start = 0, end = 0;
  return FSRegionBounds(index, &start, &end) == kOk ? start : 0xFFFFFFFFu;
}

uint32_t MemoryMap::GetFSRegionEnd(int index) const {
  uint32_t start = 0, end = 0xFFFFFFFFu;
  // The result is ignored on purpose: for a dynamic region without a known OS the call fails but
  // has already set the end. A bad index leaves 0xFFFFFFFF.
  FSRegionBounds(index, &start, &end);
  return end;
}

// One size is used for the whole file system, the dynamic entry's if there is one. The virtual
// sector size is at offset 12 in dynamic entries and at 16 in fixed ones.
uint32_t MemoryMap::GetFSSectorSize() const {
  if (nand_) return blockSize_;
  for (int type : {MCT_FS_DYNAMIC, MCT_FS_DYNAMIC_MINSTART})
    if (const uint8_t* e = Find(type)) return Word(e, 12);
  for (int type : {MCT_FS_FIXED, MCT_FS_FIXED_MINSTART})
    if (const uint8_t* e = Find(type)) return Word(e, 16);
  return 0;
}

uint32_t MemoryMap::GetFSSectorCount() const {
  const uint32_t sector = GetFSSectorSize();
  uint64_t sectors = 0;
  const int count = GetFSRegionCount();
  for (int i = 0; i < count; ++i) {
    uint32_t start = 0, end = 0;
    // Regions whose start is unknown, and those the OS leaves no room for, add nothing.
    if (FSRegionBounds(i, &start, &end) != kOk || end < start) continue;
    // For NOR, 0x01520000-0x017EFFFF is 0x2D0000 bytes, or 45 sectors of 0x10000. NAND lengths are
    // block counts already.
    const uint64_t length = uint64_t{end} - start + 1;
    sectors += nand_ ? length : (sector != 0 ? length / sector : 0);
  }
  return static_cast<uint32_t>(sectors);
}

// True when all the starts can be worked out: either no entry is dynamic or the OS end is known.
// Dump prints the file system on this condition.
bool MemoryMap::IsFSFixed() const {
  if (GetFSRegionCount() == 0) return false;
  const bool dynamic = Has(MCT_FS_DYNAMIC) || Has(MCT_FS_DYNAMIC_MINSTART) || Has(MCT_FS_DYNAMIC_NAND);
  return osKnown_ || !dynamic;
}

// --- Sizes -----------------------------------------------------------------

int MemoryMap::SumRegionSizes(int type, uint64_t* bytes) const {
  if (bytes == nullptr) return kBadArgument;
  *bytes = 0;
  const bool blocks = type == MCT_OS_FIXED_NAND || type == MCT_FS_FIXED_NAND || type == MCT_UMP_FIXED_NAND;
  // Other types keep their fields at different offsets and are refused, with *bytes left at 0.
  if (type != MCT_OS_FIXED && type != MCT_OS_EXTENDED && type != MCT_FS_FIXED && !blocks) return kFailed;
  for (const uint8_t* e = Find(type); e != nullptr; e = Find(type, e)) {
    uint32_t start = Word(e, 4);
    uint32_t end = Word(e, 8);
    if (type == MCT_FS_FIXED) {
      const uint32_t virt = Word(e, 16);
      start = RoundUp(Word(e, 8), virt);
      end = EndRoundedDown(Word(e, 12), virt);
    }
    // Rounding to whole sectors can leave a small region empty, with its end below its start; the
    // unsigned difference would then be huge.
    if (end < start) continue;
    const uint64_t length = uint64_t{end} - start + 1;
    *bytes += blocks ? length * blockSize_ : length;
  }
  return kOk;
}

int MemoryMap::GetUsableFlashSize(uint64_t* bytes) const {
  if (bytes == nullptr) return kBadArgument;
  *bytes = 0;
  if (!table_.IsValid()) return kRegionNotFound;
  // The border between a dynamic OS and its file system moves, so the two are counted as one span
  // from the OS start to the file-system end. In the 4 MB default that is 0x01010000-0x013FFFFF,
  // or 0x3F0000 bytes.
  if (const uint8_t* os = Find(MCT_OS_DYNAMIC_NAND)) {
    const uint8_t* fs = Find(MCT_FS_DYNAMIC_NAND);
    if (fs == nullptr) return kRegionNotFound;
    if (Word(fs, 4) >= Word(os, 4)) *bytes += (uint64_t{Word(fs, 4)} - Word(os, 4) + 1) * blockSize_;
  } else if (const uint8_t* os = Find(MCT_OS_DYNAMIC)) {
    const uint8_t* fs = Find(MCT_FS_DYNAMIC);
    if (fs == nullptr) fs = Find(MCT_FS_DYNAMIC_MINSTART);
    if (fs == nullptr) return kRegionNotFound;
    if (Word(fs, 8) >= Word(os, 4)) *bytes += uint64_t{Word(fs, 8)} - Word(os, 4) + 1;
  }
  for (int type : {MCT_OS_FIXED_NAND, MCT_FS_FIXED_NAND, MCT_UMP_FIXED_NAND, MCT_OS_FIXED, MCT_OS_EXTENDED,
                   MCT_FS_FIXED}) {
    uint64_t part = 0;
    // These types are all ones SumRegionSizes accepts, so its result needs no check.
    SumRegionSizes(type, &part);
    *bytes += part;
  }
  return kOk;
}

bool MemoryMap::HasUMPLayout() const {
  // The version must be above 1.16, so 0x00010011 is the first that qualifies. GetSpaceAfterUMP
  // relies on the entries tested here when it reads them without a null check.
  return table_.IsValid() && table_.GetVersion() > 0x00010010u && nand_ && Has(MCT_OS_FIXED_NAND) &&
         Has(MCT_UMP_FIXED_NAND) && Has(MCT_FS_FIXED_NAND);
}

int MemoryMap::GetSpaceAfterUMP(uint64_t* bytes) const {
  if (bytes == nullptr) return kBadArgument;
  *bytes = 0;
  if (!nand_) return kNeedsBlockAddressing;
  if (!HasUMPLayout()) return kUnsupportedCommand;
  const uint32_t umpLast = Word(Find(MCT_UMP_FIXED_NAND), 8);
  const uint8_t* fs = Find(MCT_FS_FIXED_NAND);
  // The file system has to begin behind the UMP area. The space then runs from the block after
  // that area to the last file-system block, any gap included: UMP ending at 99 and a file system
  // in 150-199 give 100 blocks.
  if (umpLast >= Word(fs, 4)) return kRegionNotFound;
  *bytes = uint64_t{Word(fs, 8) - umpLast} * blockSize_;
  return kOk;
}

// --- Boot block and table sector ---------------------------------------------

int MemoryMap::GetBootRegion(MemoryRegion& region, uint32_t hardwareId) const {
  // A table without a NOR chip entry is answered from the NAND bootrom entry, in blocks. For NOR
  // the size follows from the sector size at the chip start and, for some chips, from the flash
  // id.
  const uint8_t* chip = Find(MCT_FLASH_CHIP);
  if (chip == nullptr) {
    const uint8_t* boot = Find(MCT_BOOTROM_NAND);
    if (boot == nullptr) return kRegionNotFound;
    SetRegion(region, Word(boot, 4), Word(boot, 8));
    return kOk;
  }
  const uint32_t start = Word(chip, 4);
  const uint32_t id = FindChipAtAddress(start);
  if (id == kFailed) return kFailed;
  uint32_t last = 0;
  switch (GetSectorSize(start)) {
    // `last` is an inclusive offset: with 8 KB sectors and a usual chip at 0x01000000 the region
    // is 0x01000000-0x01003FFF.
    case 8192: last = IsLargeBootChip(id) ? 0x7FFFu : 0x3FFFu; break;
    case 0x8000:
      // For the two excluded hardware ids this chip matches none of the later tests either and
      // gets 0x7FFF.
      if (id == 0x7E300001u && hardwareId != 0x04000B04u && hardwareId != 0x84000B07u)
        last = 0x1FBFFFFu;
      else if (id == 0x7E3D0001u)
        last = 0x1FFFFu;
      else if (id == 0x220B00ECu || (mapOption_ && id == 0x88100089u))
        last = 0xFFFFu;
      else
        last = 0x7FFFu;
      break;
    case 0x4000: last = 0x7FFFu; break;
    case 0x10000: last = id == 0x7E3C0001u ? 0x1FFFFu : 0xFFFFu; break;
    case 0x20000: last = 0x1FFFFu; break;
    default: return kFailed;
  }
  SetRegion(region, start, start + last);
  return kOk;
}

// On NAND the answer is fixed: one block, number 1.
int MemoryMap::GetMCTSector(MemoryRegion& region) const {
  if (nand_) {
    region = MemoryRegion(1u, 1u, true);
    return kOk;
  }
  const uint8_t* chip = Find(MCT_FLASH_CHIP);
  if (chip == nullptr) return kRegionNotFound;
  const uint32_t start = Word(chip, 4);
  const uint32_t id = FindChipAtAddress(start);
  uint32_t offset = 0;
  // Apart from the 8 KB case and the hardware ids excluded in GetBootRegion, each offset is one
  // past the boot block's last offset there: 0xFFFF goes with 0x10000. A change to one switch
  // needs the matching change in the other.
  switch (GetSectorSize(start)) {
    case 8192: offset = id == 0x88530089u ? 0x8000u : 0xE000u; break;
    case 0x8000:
      if (id == 0x7E300001u)
        offset = 0x1FC0000u;
      else if (id == 0x7E3D0001u)
        offset = 0x20000u;
      else if (id == 0x220B00ECu || (mapOption_ && id == 0x88100089u))
        offset = 0x10000u;
      else
        offset = 0x8000u;
      break;
    case 0x20000: offset = 0x20000u; break;
    case 0x4000: offset = 0x8000u; break;
    case 0x10000: offset = id == 0x7E3C0001u ? 0x20000u : 0x10000u; break;
    default: return kFailed;
  }
  const uint32_t address = start + offset;
  // The sector size is read again at the new address, as it can differ from the one at the chip
  // start.
  region = MemoryRegion(address, GetSectorSize(address), false);
  return kOk;
}

// --- Validation --------------------------------------------------------------

namespace {
// Block units pass untested. For byte addresses the start must be even and the inclusive end odd;
// the 64-bit sum keeps an end of 0xFFFFFFFF from wrapping to 0.
bool IsWordAligned(const MemoryRegion& region) {
  return region.IsBlockUnits() ||
         (region.GetStart() % 2 == 0 && (uint64_t{region.GetEnd()} + 1) % 2 == 0);
}
}  // namespace

// The range must fit into one allowed region; one that runs across two neighbouring regions is
// refused. The buffer is written when the range is refused and left alone on kOk.
int MemoryMap::ValidateRange(const MemoryRegion& region, char* buffer, uint32_t size, bool nonSecure) const {
  const uint32_t start = region.GetStart();
  const uint32_t end = region.GetEnd();
  Message message;
  if (!IsWordAligned(region)) {
    message.Append("Command Range: 0x%08X-0x%08X is not WORD aligned", start, end);
    message.CopyTo(buffer, size);
    return kBadArgument;
  }
  // On a secured device the OS, file-system, DSP OS and extended OS regions are allowed. With
  // nonSecure set, or on an unsecured device, every flash range is.
  if (secure_ && !nonSecure) {
    MemoryRegion os;
    const bool hasOS = GetOSRegion(os) == kOk;
    if (hasOS && Inside(start, end, os.GetStart(), os.GetEnd())) return kOk;
    const int fsCount = GetFSRegionCount();
    for (int i = fsCount - 1; i >= 0; --i) {
      MemoryRegion fs;
      if (GetFSRegion(i, fs) == kOk && Inside(start, end, fs.GetStart(), fs.GetEnd())) return kOk;
    }
    MemoryRegion extra;
    if (GetDSPOSRegion(extra) == kOk && Inside(start, end, extra.GetStart(), extra.GetEnd())) return kOk;
    if (GetOSExtRegion(extra) == kOk && Inside(start, end, extra.GetStart(), extra.GetEnd())) return kOk;
    message.Append("Command Range: 0x%08X-0x%08X, Allowed Secure Range: ", start, end);
    if (hasOS) {
      // The alignment affects the message alone; the test above used the exact OS bounds.
      if (!os.IsBlockUnits()) os.AlignToSectors(*this);
      message.AppendRange(os.GetStart(), os.GetEnd());
    }
    for (int i = fsCount - 1; i >= 0; --i) {
      MemoryRegion fs;
      if (GetFSRegion(i, fs) == kOk) message.AppendRange(fs.GetStart(), fs.GetEnd());
    }
    message.CopyTo(buffer, size);
    return kOutsideSecureRanges;
  }
  const int ranges = GetFlashRangeCount();
  for (int i = 0; i < ranges; ++i) {
    MemoryRegion range;
    if (GetFlashRange(i, range) == kOk && Inside(start, end, range.GetStart(), range.GetEnd())) return kOk;
  }
  message.Append("Command Range: 0x%08X-0x%08X, Allowed Range: ", start, end);
  for (int i = 0; i < ranges; ++i) {
    MemoryRegion range;
    if (GetFlashRange(i, range) == kOk) message.AppendRange(range.GetStart(), range.GetEnd());
  }
  message.CopyTo(buffer, size);
  return kBadArgument;
}

namespace {
// 2^b - 1 for b the number of significant bits of `end`.
uint64_t SecureLimit(uint32_t end) {
  // Widens an end to the next all-ones value: 0x017FFFFF has 25 significant bits and gives
  // 0x01FFFFFF. The shift is done in 64 bits because 32 bits are possible.
  int bits = 0;
  while (bits < 32 && (uint64_t{end} >> bits) != 0) ++bits;
  return (uint64_t{1} << bits) - 1;
}
}  // namespace

// Like the flash-range test in ValidateRange, but the upper bound is the widened SecureLimit. The
// state in secure_ plays no part.
int MemoryMap::ValidateSecureRange(const MemoryRegion& region, char* buffer, uint32_t size) const {
  const uint32_t start = region.GetStart();
  const uint32_t end = region.GetEnd();
  Message message;
  if (!IsWordAligned(region)) {
    message.Append("Command Range: 0x%08X-0x%08X is not WORD aligned", start, end);
    message.CopyTo(buffer, size);
    return kBadArgument;
  }
  const int ranges = GetFlashRangeCount();
  for (int i = 0; i < ranges; ++i) {
    MemoryRegion range;
    if (GetFlashRange(i, range) != kOk) continue;
    if (start >= range.GetStart() && end <= SecureLimit(range.GetEnd())) return kOk;
  }
  message.Append("Command Range: 0x%08X-0x%08X, Allowed Secure Range: ", start, end);
  for (int i = 0; i < ranges; ++i) {
    MemoryRegion range;
    if (GetFlashRange(i, range) == kOk)
      message.AppendRange(range.GetStart(), static_cast<uint32_t>(SecureLimit(range.GetEnd())));
  }
  message.CopyTo(buffer, size);
  return kBadArgument;
}

int MemoryMap::ValidateRAMRange(const MemoryRegion& region, char* buffer, uint32_t size) const {
  const uint32_t start = region.GetStart();
  const uint32_t end = region.GetEnd();
  // Without hardware data both windows shrink to the single address 0xFFFFFFFF, so ordinary ranges
  // are refused.
  const uint32_t ramBase = hardware_ != nullptr ? hardware_->GetRAMBase() : 0xFFFFFFFFu;
  const uint32_t ramEnd = hardware_ != nullptr ? hardware_->GetRAMEnd() : 0xFFFFFFFFu;
  const uint32_t iramBase = hardware_ != nullptr ? hardware_->GetIRAMBase() : 0xFFFFFFFFu;
  const uint32_t iramEnd = hardware_ != nullptr ? hardware_->GetIRAMEnd() : 0xFFFFFFFFu;
  if (Inside(start, end, ramBase, ramEnd) || Inside(start, end, iramBase, iramEnd)) return kOk;
  Message message;
  message.Append("Command Range: 0x%08X-0x%08X, Allowed Range: 0x%08X-0x%08X or 0x%08X-0x%08X", start, end, ramBase,
                 ramEnd, iramBase, iramEnd);
  message.CopyTo(buffer, size);
  return kBadArgument;
}

int MemoryMap::ValidateRegionSectors(const MemoryRegion& region) const {
  return region.IsStartSectorAligned(*this) && region.IsEndSectorAligned(*this) ? kOk : kNotSectorAligned;
}

// --- Report ------------------------------------------------------------------

void MemoryMap::Dump(Notifier* notifier, int level, const char* label) const {
  // Prints nothing until a flash slot has been filled, which happens in SetFlashInfo.
  if (notifier == nullptr || !flashInfo_ || slotCount_ == 0 || level == 0) return;
  // The table's own report appears at level 2 exactly, whereas the detailed parts below also
  // appear at higher levels.
  if (label != nullptr) table_.Dump(notifier, level, label);
  notifier->Print("Flash:\n");
  if (table_.IsValid()) {
    notifier->Print("    Number of chips:   %d\n", GetMCTFlashChipCount());
    if (level >= 2) {
      for (int i = 0; i < slotCount_; ++i) {
        const FlashDescriptor& slot = slots_[i];
        if (nand_) {
          notifier->Print("    Flash ID:          NAND blocks %d-%d\n", 0, static_cast<int>(slot.end));
          // The low byte of the NAND id is printed as vendor and the next one as device: 0xAAEC
          // shows device 170 and vendor 236.
          notifier->Print("    Device ID:         %d\n", static_cast<int>((slot.id >> 8) & 0xFF));
          notifier->Print("    Vendor ID:         %d\n", static_cast<int>(slot.id & 0xFF));
        } else {
          notifier->Print("    Flash ID:          0x%08X (0x%08X-0x%08X)\n", slot.id, slot.start, slot.end);
        }
      }
    }
    const uint64_t total = GetTotalFlashSize();
    // Whole megabytes, and totals of 4 GB or more, print without a fraction; 0x480000 prints as
    // 4.5 MB.
    if (total % (1u << 20) == 0 || total >= (uint64_t{1} << 32))
      notifier->Print("    Total Size:        %d MB\n", static_cast<int>(total >> 20));
    else
      notifier->Print("    Total Size:        %.1f MB\n", static_cast<double>(total) / (1 << 20));
  } else {
    notifier->Print("    Number of chips:   no MCT!\n");
    notifier->Print("    Flash ID:          no MCT!\n");
    notifier->Print("    Total Size:        no MCT!\n");
  }
  if (level >= 2) {
    notifier->Print("\nMemory Map:\n");
    if (nand_) {
      notifier->Print("    NAND Blocks:       %d * %d Kb\n", static_cast<int>(blockCount_),
                      static_cast<int>(blockSize_ / 1024));
    } else {
      notifier->Print("    Flash Range:\n");
      const int ranges = GetFlashRangeCount();
      for (int i = 0; i < ranges; ++i) {
        MemoryRegion range;
        if (GetFlashRange(i, range) == kOk)
          notifier->Print("                       0x%08X-0x%08X\n", range.GetStart(), range.GetEnd());
      }
    }
    const uint32_t ramBase = hardware_ != nullptr ? hardware_->GetRAMBase() : 0xFFFFFFFFu;
    const uint32_t iramBase = hardware_ != nullptr ? hardware_->GetIRAMBase() : 0xFFFFFFFFu;
    notifier->Print("    RAM Base:          0x%08X\n", ramBase);
    if (iramBase == 0xFFFFFFFFu)
      notifier->Print("    IRAM Base:         no IRAM!\n");
    else
      notifier->Print("    IRAM Base:         0x%08X\n", iramBase);
    MemoryRegion os;
    if (table_.IsValid() && GetOSRegion(os) == kOk) {
      if (nand_)
        notifier->Print("    OS Range:          %d - %d\n", static_cast<int>(os.GetStart()), static_cast<int>(os.GetEnd()));
      else
        notifier->Print("    OS Address:        0x%08X-0x%08X\n", os.GetStart(), os.GetEnd());
    } else {
      notifier->Print("    OS Address:        no MCT!\n");
    }
    // This part is left out while the start of a dynamic file system is unknown, and when the
    // table has no file-system entry.
    if (IsFSFixed()) {
      notifier->Print("\nFile System:\n");
      notifier->Print("    Memory Map:\n");
      const int count = GetFSRegionCount();
      int shown = 0;
      for (int i = 0; i < count; ++i) {
        MemoryRegion fs;
        if (GetFSRegion(i, fs) != kOk) continue;
        ++shown;
        if (nand_)
          notifier->Print("                       %d - %d\n", static_cast<int>(fs.GetStart()), static_cast<int>(fs.GetEnd()));
        else
          notifier->Print("                       0x%08X-0x%08X\n", fs.GetStart(), fs.GetEnd());
      }
      // Reached with 0 when the bounds of no region could be worked out.
      if (shown == 0) notifier->Print("                       *unknown*\n");
      notifier->Print("    Sectors:           %d\n", static_cast<int>(GetFSSectorCount()));
    }
  }
  notifier->Print("\n");
}

}  // namespace QOR_CFP
