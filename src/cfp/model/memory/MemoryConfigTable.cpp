/*
 * Turns the bytes of a memory configuration table into a checked private copy and lets callers
 * walk its entries. Load takes the caller's bytes or writes out a built-in default as bytes, then
 * steps entry by entry from offset 8 until the first CRC entry confirms what precedes it. The flag
 * valid_ is set at that point alone, and lookups, version and report depend on it. All walks go
 * through EntryLengthAt, which makes sure that an entry is long enough for its type, so the code
 * that reads fields does no bounds checks of its own.
 */
#include "cfp/model/memory/MemoryConfigTable.h"

#include <cstring>
#include <new>

#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {
namespace {

// Words are stored low byte first, so 0x00000C03 becomes type 3, length 12, chip 0, sub 0. The CRC
// entry starts at byte 72 and covers the 72 bytes before it; changing any of them needs a new CRC
// word, or Load rejects the default.
constexpr uint32_t kDefault8MB[] = {
    kMCTMagic,  0x00010000,                          //
    0x00000C03, 0x01000000, 0x017FFFFF,              // flash chip 0, sub 0
    0x0000080A, 0x017F4000,                          // password sector
    0x00001008, 0x00010000, 0x017EFFFF, 0x00010000,  // FS dynamic: phys, end, virt
    0x00000802, 0x01010000,                          // OS dynamic
    0x00001405, 0x00002000, 0x017F0000, 0x017F3FFF, 0x00002000,  // OS NV
    0x00000809, 0xD00BFA97,                                      // CRC
    0xFFFFFFFF,
};

constexpr uint32_t kDefault4MB[] = {
    kMCTMagic,  0x00010000,                          //
    0x00000C03, 0x01000000, 0x013FFFFF,              // flash chip 0, sub 0
    0x0000080A, 0x01004000,                          // password sector
    0x00001008, 0x00010000, 0x013FFFFF, 0x00010000,  // FS dynamic: phys, end, virt
    0x00000802, 0x01010000,                          // OS dynamic
    0x00001405, 0x00002000, 0x01006000, 0x01009FFF, 0x00002000,  // OS NV
    0x00000809, 0x4DA3FC56,                                      // CRC
    0xFFFFFFFF,
};

// Load sizes its buffer from kDefault8MB whichever default it picks, so both tables must have the
// same number of words.
static_assert(sizeof(kDefault8MB) == 84 && sizeof(kDefault4MB) == 84);

// Assembles the word byte by byte, so p needs no alignment and the host's byte order does not
// matter. The uint32_t conversions keep the shift by 24 out of the sign bit of int.
uint32_t ReadWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The length each entry type needs for its fields; unknown and erased
// entries need only their header.
uint32_t MinimumLength(uint8_t type) {
  // For entries with word fields the value is the offset of the last field plus 4:
  // MCT_FS_FIXED_MINSTART is read up to offset 20, hence 24. A type whose words are read anywhere
  // must be listed here, because the default of 2 covers just the header.
  switch (type) {
    case MCT_HWV_ENTRY: return 4;
    case MCT_OS_DYNAMIC: case MCT_CRC: case MCT_PASSWORD: case MCT_OS_DYNAMIC_NAND:
    case MCT_FS_DYNAMIC_NAND:
      return 8;
    case MCT_OS_FIXED: case MCT_FLASH_CHIP: case MCT_BRANDING: case MCT_INSTALLER: case MCT_DSP_OS:
    case MCT_OS_EXTENDED: case MCT_BSN_REGION: case MCT_BOOTROM_START: case MCT_BOOTROM_NAND:
    case MCT_OS_FIXED_NAND: case MCT_FS_FIXED_NAND: case MCT_FLASH_CHIP_NAND: case MCT_OS_NV_NAND:
    case MCT_INSTALLER_NAND: case MCT_EFS_MODEM_PARTITION: case MCT_EFS_APPS_PARTITION:
    case MCT_FAT_FS_NAND: case MCT_RAM_CHIP: case MCT_UMP_FIXED_NAND: case MCT_ENHANCED_NAND:
    case MCT_NAND_CFG:
      return 12;
    case MCT_MAPPING: case MCT_FS_DYNAMIC: case MCT_APPSTORE: case MCT_BUGDISP: return 16;
    case MCT_OS_NV: case MCT_QC_NV: case MCT_FS_FIXED: case MCT_FS_DYNAMIC_MINSTART: return 20;
    case MCT_FS_FIXED_MINSTART: return 24;
    default: return 2;
  }
}

// A zero sector size in an entry yields 0 sectors instead of a division by zero. The default NV
// area 0x017F0000-0x017F3FFF with sector size 0x2000 gives 0x4000 / 0x2000 = 2.
int Divide(uint32_t a, uint32_t b) { return b == 0 ? 0 : static_cast<int>(a / b); }

int I(uint32_t v) { return static_cast<int>(v); }

// Expects an entry that EntryLengthAt has accepted with this length, since w reads its words
// unchecked.
void DumpEntry(Notifier& n, const uint8_t* e, uint32_t length) {
  auto w = [e](unsigned offset) { return ReadWord(e + offset); };
  // The end marker and erased entries are two bytes long.
  const uint8_t b2 = length > 2 ? e[2] : 0, b3 = length > 3 ? e[3] : 0;
  switch (e[0]) {
    case MCT_ERASED: n.Print("        Erased Entry\n"); break;
    case MCT_OS_FIXED:
      n.Print("        OS Fixed:     0x%08X-0x%08X Size %dkB\n", w(4), w(8), I((w(8) - w(4) + 1) / 1024));
      break;
    case MCT_OS_DYNAMIC: n.Print("        OS Dynamic:   0x%08X-0x????????\n", w(4)); break;
    case MCT_FLASH_CHIP:
      n.Print("        Flash Chip:   0x%08X-0x%08X Chip %d, Sub %d\n", w(4), w(8), b2, b3);
      break;
    case MCT_MAPPING: n.Print("        Mapping:      0x%08X-0x%08X -> 0x%08X\n", w(4), w(8), w(12)); break;
    case MCT_OS_NV:
    case MCT_QC_NV:
    case MCT_FS_FIXED: {
      const char* name = e[0] == MCT_OS_NV ? "OS NV:       " : e[0] == MCT_QC_NV ? "QualComm NV: " : "FS Fixed:    ";
      n.Print("        %s 0x%08X-0x%08X Virt %d, Phys %d, Sectors %d\n", name, w(8), w(12), I(w(16)), I(w(4)),
              Divide(w(12) - w(8) + 1, w(16)));
      break;
    }
    case MCT_FS_DYNAMIC:
      // The backslash breaks up the question marks before the dash, which could otherwise be read
      // as the trigraph for a tilde. The start is printed as unknown because the entry holds none:
      // it depends on where the OS ends.
      n.Print("        FS Dynamic:   0x???????\?-0x%08X Virt %d, Phys %d\n", w(8), I(w(12)), I(w(4)));
      break;
    case MCT_CRC: n.Print("        CRC:          0x%08X\n", w(4)); break;
    case MCT_PASSWORD: n.Print("        Password:     0x%08X\n", w(4)); break;
    case MCT_HWV_ENTRY: n.Print("        HWV Entry:    %04X - %04d\n", b2, b3); break;
    case MCT_BRANDING: n.Print("        Branding:     0x%08X-0x%08X\n", w(4), w(8)); break;
    case MCT_APPSTORE:
    case MCT_BUGDISP:
      n.Print("        %s 0x%08X-0x%08X Phys %d, Sectors %d\n", e[0] == MCT_APPSTORE ? "AppStore:    " : "BugDisp:     ",
              w(4), w(8), I(w(12)), Divide(w(8) - w(4) + 1, w(12)));
      break;
    case MCT_INSTALLER: n.Print("        OS Installer: 0x%08X-0x%08X\n", w(4), w(8)); break;
    case MCT_DSP_OS: n.Print("        DSP OS:       0x%08X-0x%08X\n", w(4), w(8)); break;
    case MCT_OS_EXTENDED: n.Print("        OS Extended:  0x%08X-0x%08X\n", w(4), w(8)); break;
    case MCT_BSN_REGION: n.Print("        BSNRegion:    0x%08X-0x%08X\n", w(4), w(8)); break;
    case MCT_FS_DYNAMIC_MINSTART:
      n.Print("        FS Dyn Min:   0x???????\?-0x%08X Virt %d, Phys %d, start >= 0x%08X\n", w(8), I(w(12)),
              I(w(4)), w(16));
      break;
    case MCT_FS_FIXED_MINSTART:
      n.Print("        FS Fix Min:   0x%08X-0x%08X Virt %d, Phys %d, Sectors %d, start >= 0x%08X\n", w(8), w(12),
              I(w(16)), I(w(4)), Divide(w(12) - w(8) + 1, w(16)), w(20));
      break;
    case MCT_BOOTROM_START: n.Print("        Bootrom:      0x%08X-0x%08X\n", w(4), w(8)); break;
    case MCT_BOOTROM_NAND: n.Print("        Bootrom:      blocks %d-%d\n", I(w(4)), I(w(8))); break;
    case MCT_OS_DYNAMIC_NAND: n.Print("        OS Dynamic:   blocks %d-????\n", I(w(4))); break;
    case MCT_FS_DYNAMIC_NAND: n.Print("        FS Dynamic:   blocks ??\?\?-%d\n", I(w(4))); break;
    case MCT_OS_FIXED_NAND: n.Print("        OS Fixed:     blocks %d-%d\n", I(w(4)), I(w(8))); break;
    case MCT_FLASH_CHIP_NAND:
      n.Print("        Flash Chip:   blocks %d-%d, Chip %d, Sub %d\n", I(w(4)), I(w(8)), b2, b3);
      break;
    case MCT_OS_NV_NAND:
      n.Print("        OS NV:        blocks %d-%d, total %d\n", I(w(4)), I(w(8)), I(w(8) - w(4) + 1));
      break;
    case MCT_INSTALLER_NAND: n.Print("        OS Installer: blocks %d-%d\n", I(w(4)), I(w(8))); break;
    case MCT_FS_FIXED_NAND:
    case MCT_EFS_MODEM_PARTITION:
    case MCT_EFS_APPS_PARTITION:
    case MCT_FAT_FS_NAND:
    case MCT_UMP_FIXED_NAND: {
      const char* name = e[0] == MCT_FS_FIXED_NAND         ? "FS Fixed:    "
                         : e[0] == MCT_EFS_MODEM_PARTITION ? "Modem EFS:   "
                         : e[0] == MCT_EFS_APPS_PARTITION  ? "Apps EFS:    "
                         : e[0] == MCT_FAT_FS_NAND         ? "FS Nand FAT: "
                                                           : "UMP Fixed:   ";
      n.Print("        %s blocks %d-%d, total = %d\n", name, I(w(4)), I(w(8)), I(w(8) - w(4) + 1));
      break;
    }
    case MCT_RAM_CHIP: {
      const unsigned exponent = b2;
      // The bank size is stored as a power of two: 20 prints 1048576. Shifting a 32-bit value by
      // 32 or more is undefined, so such exponents print 0.
      n.Print("        RAM Chip:     0x%08X-%08X, Bank Size %d\n", w(4), w(8), exponent < 32 ? I(1u << exponent) : 0);
      break;
    }
    case MCT_ENHANCED_NAND:
      n.Print("        MMC Enhanced: blocks %d-%d, total %d\n", I(w(4)), I(w(8)), I(w(8) - w(4) + 1));
      break;
    case MCT_NAND_CFG:
      n.Print("        NAND Config:  type %d, data 0x%08x 0x%08x\n", b2 | b3 << 8, w(4), w(8));
      break;
    default: n.Print("        Unknown Entry: %d\n", e[0]); break;
  }
}

}  // namespace

// Null data leaves the table empty and invalid, even with a hardware id; getting the built-in
// default without data takes a call to Load. Load's result is dropped here, so callers have to
// test IsValid.
MemoryConfigTable::MemoryConfigTable(const void* data, uint32_t length, uint32_t hardwareId) {
  if (data) Load(data, length, hardwareId);
}

int MemoryConfigTable::Load(const void* data, uint32_t length, uint32_t hardwareId) {
  // The old copy goes first, so every failure below leaves an empty, invalid table, and entry
  // pointers handed out earlier are dead even when the load fails.
  bytes_.clear();
  bytes_.shrink_to_fit();
  valid_ = false;
  const auto* in = static_cast<const uint8_t*>(data);
  try {
    if (in && length >= 4 && ReadWord(in) == kMCTMagic) {
      // The major version is the upper half of the second word: 0x00010000 passes as 1, 0x00020000
      // is refused.
      if (length >= 8 && (ReadWord(in + 4) >> 16) > 1) return kUnsupportedLayout;
      bytes_.assign(in, in + length);
    } else {
      // The family is the second-lowest byte of the id: 0x00000503 gives 5 and so the 8 MB
      // default. Family 1 gets that default too, unless the low byte is 4.
      const uint32_t family = (hardwareId >> 8) & 0xFF;
      const uint32_t* table = nullptr;
      if (family == 3) table = kDefault4MB;
      else if (family == 4 || family == 5 || (family == 1 && (hardwareId & 0xFF) != 4)) table = kDefault8MB;
      if (!table) return kNoRamImage;
      bytes_.resize(sizeof(kDefault8MB));
      for (size_t i = 0; i < bytes_.size() / 4; ++i)
        for (int b = 0; b < 4; ++b) bytes_[4 * i + b] = static_cast<uint8_t>(table[i] >> (8 * b));
    }
  } catch (const std::bad_alloc&) {
    bytes_.clear();
    return kOutOfMemory;
  }

  if (bytes_.size() > 8) {
    for (size_t offset = 8;;) {
      const uint32_t entryLength = EntryLengthAt(offset);
      if (entryLength == 0) break;
      // The first CRC entry decides. It covers all bytes before itself, magic and version
      // included, and its word is compared with the inverted running value. A mismatch, or a walk
      // that ends before a CRC entry, leads to the rejection below.
      if (bytes_[offset] == MCT_CRC) {
        uint32_t crc = Crc32::kInitial;
        Crc32::Update(crc, bytes_.data(), offset);
        if (~crc == ReadWord(&bytes_[offset + 4])) {
          valid_ = true;
          return kOk;
        }
        break;
      }
      offset += entryLength;
    }
  }
  bytes_.clear();
  bytes_.shrink_to_fit();
  return kRegionNotFound;
}

uint32_t MemoryConfigTable::GetVersion() const { return valid_ ? ReadWord(&bytes_[4]) : 0; }

// The two header bytes must lie inside the table before they are read. A nonzero result is at
// least 2, so a walk that adds it moves forward and comes to an end.
uint32_t MemoryConfigTable::EntryLengthAt(size_t offset) const {
  if (offset + 2 > bytes_.size()) return 0;
  const uint8_t type = bytes_[offset];
  const uint32_t length = bytes_[offset + 1];
  if (type == MCT_END || length == 0 || length < MinimumLength(type) || offset + length > bytes_.size()) return 0;
  return length;
}

// Walks from the first entry on each call and starts matching behind `after`, which is recognised
// by address and may be of another type than the one sought. A pointer that is not the start of an
// entry in this copy gives null.
const uint8_t* MemoryConfigTable::FindEntry(int type, const uint8_t* after) const {
  if (!valid_) return nullptr;
  bool searching = after == nullptr;
  for (size_t offset = 8;;) {
    const uint32_t length = EntryLengthAt(offset);
    if (length == 0) return nullptr;
    const uint8_t* entry = &bytes_[offset];
    if (searching) {
      if (type == kAnyMCTEntry || entry[0] == type) return entry;
    } else if (entry == after) {
      searching = true;
    }
    offset += length;
  }
}

// With kAnyMCTEntry the CRC entry and erased entries count as well, the end marker does not. An
// invalid table gives 0.
int MemoryConfigTable::CountEntries(int type) const {
  int count = 0;
  for (const uint8_t* e = FindEntry(type); e; e = FindEntry(type, e)) ++count;
  return count;
}

void MemoryConfigTable::Dump(Notifier* notifier, int level, const char* label) const {
  if (!notifier || !valid_ || level != 2) return;
  const uint32_t version = GetVersion();
  // The two halves print as major and minor number: 0x00010010 shows as 1.16.
  notifier->Print("\n    Mem Config Table (ver %d.%d)", I(version >> 16), I(version & 0xFFFF));
  if (label) notifier->Print(" (%s):\n", label);
  else notifier->Print(":\n");
  for (size_t offset = 8;;) {
    const uint32_t length = EntryLengthAt(offset);
    if (length == 0) break;
    DumpEntry(*notifier, &bytes_[offset], length);
    offset += length;
  }
  notifier->Print("\n");
}

// The entry must reach at least 4 bytes past `offset`; nothing is checked here.
uint32_t MemoryConfigTable::EntryWord(const uint8_t* entry, unsigned offset) { return ReadWord(entry + offset); }

}  // namespace QOR_CFP
