/*
 * Reads a text description of a device's hardware versions and memory table, checks it and answers
 * questions about it. LoadFile drives the work: it clears the old state, has ParseLine collect the
 * values of each line, lets CheckComplete apply the rules of the format version, and loads the
 * table made by BuildMCT into a MemoryMap before ValidateLayout tests the regions. The first
 * failure ends the load with its result code. The lines fill shared members, so some must come
 * before others, such as a count before the lines it counts. Accessors such as GetHardwareID give
 * real values only while valid_ is set.
 */
#include "cfp/model/hwversion/HWVersioning.h"

#include <cstdio>
#include <cstring>

#include "cfp/model/hwversion/HWVClassNames.h"
#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/memory/MemoryConfigTable.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "foundation/text/Strtoul32.h"

namespace QOR_CFP {

namespace {

// A line, its line end counted as one character, holds at most this many.
constexpr size_t kMaxLine = 254;
// Limits on what ValidateLayout gathers; going past one ends the load with kHwvTooMany. The boot
// region and the region added after it count towards the 50 as well.
constexpr int kMaxRegions = 50;
constexpr int kMaxFlashRanges = 10;
constexpr int kMaxProtectedRanges = 8;

constexpr uint32_t Dotted(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// A table line's keyword with the type and length bytes that open its binary entry. The length
// counts the whole entry, so 12 means four header bytes and two 32-bit words.
struct TableKeyword {
  const char* name;
  uint8_t type;
  uint8_t length;
};

// BuildMCT counts in words, so the lengths here must stay multiples of four. Types 13 and 17 have
// no row, and CollectRegions refuses both.
constexpr TableKeyword kTableKeywords[] = {
    {"MCT_OS_FIXED", 1, 12},
    {"MCT_OS_DYNAMIC", 2, 8},
    {"MCT_FLASH_CHIP", 3, 12},
    {"MCT_MAPPING", 4, 16},
    {"MCT_OS_NV", 5, 20},
    {"MCT_QC_NV", 6, 20},
    {"MCT_FS_FIXED", 7, 20},
    {"MCT_FS_DYNAMIC", 8, 16},
    {"MCT_CRC", 9, 8},
    {"MCT_PASSWORD", 10, 8},
    {"MCT_HWV_ENTRY", 11, 4},
    {"MCT_BRANDING", 12, 12},
    {"MCT_APPSTORE", 14, 16},
    {"MCT_BUGDISP", 15, 16},
    {"MCT_INSTALLER", 16, 12},
    {"MCT_DSP_OS", 18, 12},
    {"MCT_OS_EXTENDED", 19, 12},
    {"MCT_BSN_REGION", 20, 12},
    {"MCT_FS_DYNAMIC_MINSTART", 21, 20},
    {"MCT_FS_FIXED_MINSTART", 22, 24},
    {"MCT_BOOTROM_START", 23, 12},
    {"MCT_BOOTROM_NAND", 24, 12},
    {"MCT_OS_DYNAMIC_NAND", 25, 8},
    {"MCT_FS_DYNAMIC_NAND", 26, 8},
    {"MCT_OS_FIXED_NAND", 27, 12},
    {"MCT_FS_FIXED_NAND", 28, 12},
    {"MCT_FLASH_CHIP_NAND", 29, 12},
    {"MCT_OS_NV_NAND", 30, 12},
    {"MCT_INSTALLER_NAND", 31, 12},
    {"MCT_EFS_MODEM_PARTITION", 32, 12},
    {"MCT_EFS_APPS_PARTITION", 33, 12},
    {"MCT_FAT_FS_NAND", 34, 12},
    {"MCT_RAM_CHIP", 35, 12},
    {"MCT_UMP_FIXED_NAND", 36, 12},
    {"MCT_ENHANCED_NAND", 37, 12},
    {"MCT_NAND_CFG", 38, 12},
};

// Compares the whole name, case included. Null tells ParseLine that the keyword is unknown.
const TableKeyword* FindTableKeyword(const std::string& name) {
  for (const auto& keyword : kTableKeywords)
    if (name == keyword.name) return &keyword;
  return nullptr;
}

// A C-style number (decimal, 0x hexadecimal, leading-0 octal) that fills
// the whole token; 0xFFFFFFFF, which is also what overflow reads as, is
// refused.
bool ParseNumber(const std::string& token, uint32_t* value) {
  // Asking for a digit first keeps out signs and blanks, so "-1" is refused before any conversion.
  if (token.empty() || token[0] < '0' || token[0] > '9') return false;
  const char* end = nullptr;
  *value = Strtoul32(token.c_str(), &end, 0);
  // Text left over after the number, as in "12x", refuses the token. By then *value has been
  // written, so callers must not use it after a false result.
  return end == token.c_str() + token.size() && *value != 0xFFFFFFFFu;
}

// Four decimal numbers of at most 255 separated by dots, first in the top
// byte.
bool ParseDotted(const std::string& token, uint32_t* value) {
  uint32_t result = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    uint32_t number = 0;
    // Reading stops after a fourth digit, which is enough to refuse the part below and keeps a
    // long run of digits from overflowing the number.
    while (at < token.size() && token[at] >= '0' && token[at] <= '9' && digits < 4) {
      number = number * 10 + static_cast<uint32_t>(token[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || number > 255) return false;
    result = result << 8 | number;
    if (part < 3) {
      if (at >= token.size() || token[at] != '.') return false;
      ++at;
    }
  }
  if (at != token.size()) return false;
  *value = result;
  return true;
}

// "POP" or "PCB", 15 or 16 characters, dashes at 3, 9 and 13.
bool IsPartNumber(const std::string& text, const char* prefix) {
  return (text.size() == 15 || text.size() == 16) && text.compare(0, 3, prefix) == 0 && text[3] == '-' &&
         text[9] == '-' && text[13] == '-';
}

// 13 characters, "STK" or "DIG" first, dashes at 3 and 9.
bool IsProgramName(const std::string& text) {
  return text.size() == 13 && (text.compare(0, 3, "STK") == 0 || text.compare(0, 3, "DIG") == 0) && text[3] == '-' &&
         text[9] == '-';
}

// After `used` tokens the line must end or go on with a comment.
bool EndsAfter(const std::vector<std::string>& tokens, size_t used) {
  // A # opens a comment only at the start of a token; in "12#3" it belongs to the token, and the
  // number is refused.
  return tokens.size() == used || (tokens.size() > used && tokens[used][0] == '#');
}

// Blanks, tabs and line ends part the tokens and are dropped, so no token is empty. Callers rely
// on that when they look at a token's first character without testing its size.
std::vector<std::string> Tokenize(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r' && line[at] != '\n') ++at;
    if (at > start) tokens.emplace_back(line, start, at - start);
  }
  return tokens;
}

// Writes the low byte first, whatever the host's byte order: 0x00000809 becomes 09 08 00 00.
void PutWord(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t EntryWord(const uint8_t* entry, unsigned offset) { return MemoryConfigTable::EntryWord(entry, offset); }

// Hardware ids whose first and last parameter blocks stay writable unless
// the CPU is a special one.
bool IsUnprotectedHardware(uint32_t id) {
  return id == 0x84000D03u || id == 0x84000E03u || id == 0x84000F03u || id == 0x8D000E03u || id == 0x8D000F03u ||
         id == 0x96000F03u;
}

}  // namespace

HWVersioning::HWVersioning() : norChips_(&NorFlashChipTable::BuiltIn()) { Reset(); }

HWVersioning::~HWVersioning() = default;

// Puts back the state before any line was read, so that nothing of an earlier file shows after a
// second load. The counts start at -1 to tell "not declared" from a declared 0. The NOR chip table
// is left alone and serves later loads too.
void HWVersioning::Reset() {
  entries_.clear();
  declaredEntries_ = -1;
  pop_.clear();
  pcb_.clear();
  hasPop_ = hasPcb_ = hasInformation_ = false;
  fileVersion_ = formatVersion_ = hardwareId_ = frequencyMap_ = 0xFFFFFFFFu;
  hasFileVersion_ = hasFormatVersion_ = hasHardwareId_ = hasFrequencyMap_ = false;
  for (auto& d : descriptors_) d = FlashDescriptor{kFlashNone, 0, 0, 0, 0};
  descriptorCount_ = 0;
  declaredNames_ = -1;
  names_.clear();
  vandrelName_.clear();
  hasVandrelName_ = false;
  // Blanks let Dump print the bits as an empty column when the file gives none; the array needs a
  // 33rd character for the terminator.
  std::memset(ocam_, ' ', 32);
  ocam_[32] = '\0';
  hasOcam_ = false;
  writeProtectionDisabled_ = specialCpu_ = osExtended_ = split_ = false;
  table_.clear();
  declaredTableLines_ = -1;
  tableLines_ = 0;
  line_ = 0;
  valid_ = false;
}

// Returns kHwvOk, or kHwvOlderFormat for a file that is loaded and usable but in a format before
// 0.9.3.0. With any other result valid_ is false. A null path is answered like a file that cannot
// be opened.
int HWVersioning::LoadFile(const char* path) {
  Reset();
  FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return kHwvCannotOpen;
  std::string line;
  int result = kHwvOk;
  for (;;) {
    line.clear();
    int c = 0;
    bool tooLong = false;
    while ((c = std::getc(file)) != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      // Stop reading at once: the line is refused whatever follows.
      if (line.size() > kMaxLine + 1) {
        tooLong = true;
        break;
      }
    }
    if (std::ferror(file)) {
      result = kHwvReadError;
      break;
    }
    // A last line without a line end still holds text here and is parsed; the next turn then finds
    // nothing and ends the loop.
    if (c == EOF && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_;
    // The added 1 stands for the line end, so 253 characters of text pass and 254 do not. A
    // carriage return has been taken off by now and does not count.
    if (tooLong || line.size() + 1 > kMaxLine) {
      result = kHwvLineTooLong;
      break;
    }
    const std::vector<std::string> tokens = Tokenize(line);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    result = ParseLine(tokens);
    if (result != kHwvOk) break;
  }
  std::fclose(file);
  if (result != kHwvOk) return result;
  // This runs after the last line because its rules depend on the format version and on totals,
  // which are known only then.
  result = CheckComplete();
  if (result != kHwvOk) return result;

  valid_ = true;
  uint32_t words = 0;
  std::unique_ptr<uint32_t[]> table = BuildMCT(&words);
  try {
    // The map is given a pointer to this object, so it is declared first and destroyed after the
    // map.
    HardwareSpecifics hardware(0, 0, nullptr, 0);
    MemoryMap map(&hardware);
    map.SetNorFlashChips(*norChips_);
    // Without table lines the hardware id's default table stands in.
    if (map.LoadMCT(table.get(), words * 4, hardwareId_, descriptorCount_ > 0 ? descriptors_ : nullptr) != 0) {
      valid_ = false;
      return kHwvBadTable;
    }
    // A descriptor that starts where a flash range starts ends where it ends.
    const int ranges = map.GetFlashRangeCount();
    // This replaces the open end 0xFFFFFFFF that a BOOT_FLASHID line leaves behind when a range
    // starts at 0. It has to happen before ValidateLayout, which measures write-protected blocks
    // back from the chip's end.
    for (int d = 0; d < descriptorCount_; ++d)
      for (int i = 0; i < ranges; ++i) {
        MemoryRegion range;
        if (map.GetFlashRange(i, range) == 0 && range.GetStart() == descriptors_[d].start)
          descriptors_[d].end = range.GetEnd();
      }
  } catch (const CIncompatibleRamImageLib&) {
    valid_ = false;
    return kHwvBadTable;
  }
  result = ValidateLayout();
  if (result != kHwvOk) {
    valid_ = false;
    return result;
  }
  return formatVersion_ < Dotted(0, 9, 3, 0) ? kHwvOlderFormat : kHwvOk;
}

// Adds to a fixed array, and a full one is answered with kHwvSyntax. File order matters, because
// GetBootFlashID takes the first descriptor. The array is passed to the MemoryMap without a count,
// its unused places being kFlashNone from Reset.
int HWVersioning::AddDescriptor(const FlashDescriptor& descriptor) {
  if (descriptorCount_ >= kMaxFlashDescriptors) return kHwvSyntax;
  descriptors_[descriptorCount_++] = descriptor;
  return kHwvOk;
}

// Handles one line that is neither blank nor a comment. Each branch checks the token count before
// it reads a value by index, and repeats are refused where a "has" flag or a declared count shows
// an earlier line. Keywords that match no branch are looked up as table lines last.
int HWVersioning::ParseLine(const std::vector<std::string>& tokens) {
  const std::string& keyword = tokens[0];
  // True when exactly this many values follow the keyword, with or without a comment after them.
  auto values = [&](size_t count) { return tokens.size() >= 1 + count && EndsAfter(tokens, 1 + count); };
  uint32_t number = 0;

  if (keyword == "HARDWARE_VERSION_INFORMATION") {
    if (!values(0)) return kHwvSyntax;
    if (hasInformation_) return kHwvSecondInformation;
    hasInformation_ = true;
    return kHwvOk;
  }
  if (keyword == "FILE_VERSION" || keyword == "FORMAT_VERSION") {
    const bool format = keyword == "FORMAT_VERSION";
    if (!values(1)) return kHwvSyntax;
    if (format ? hasFormatVersion_ : hasFileVersion_) return kHwvSecondVersion;
    if (!ParseDotted(tokens[1], &number)) return kHwvBadVersion;
    if (format) {
      if (number > Dotted(0, 9, 3, 0)) return kHwvFormatTooNew;
      formatVersion_ = number;
      hasFormatVersion_ = true;
    } else {
      fileVersion_ = number;
      hasFileVersion_ = true;
    }
    return kHwvOk;
  }
  if (keyword == "POP_NUMBER" || keyword == "PCB_NUMBER") {
    const bool pop = keyword == "POP_NUMBER";
    if (!values(1)) return kHwvSyntax;
    if (!IsPartNumber(tokens[1], pop ? "POP" : "PCB")) return pop ? kHwvBadPopNumber : kHwvBadPcbNumber;
    (pop ? pop_ : pcb_) = tokens[1];
    (pop ? hasPop_ : hasPcb_) = true;
    return kHwvOk;
  }
  if (keyword == "HARDWAREID") {
    if (!values(1)) return kHwvSyntax;
    if (hasHardwareId_) return kHwvSecondHardwareId;
    // A refused number may already have been written to hardwareId_, but the load then fails and
    // GetHardwareID answers 0xFFFFFFFF while valid_ is false.
    if (!ParseNumber(tokens[1], &hardwareId_)) return kHwvBadNumber;
    hasHardwareId_ = true;
    return kHwvOk;
  }
  if (keyword == "FREQUENCY_MAP") {
    if (!values(1)) return kHwvSyntax;
    if (hasFrequencyMap_) return kHwvSecondFrequencyMap;
    if (!ParseNumber(tokens[1], &number)) return kHwvBadNumber;
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
    frequencyMap_ = number & 0xFFFF;
    hasFrequencyMap_ = true;
    return kHwvOk;
  }
  if (keyword == "NUM_PRG_NAMES") {
    if (!values(1)) return kHwvSyntax;
    if (declaredNames_ >= 0) return kHwvSecondNameSlot;
    if (!ParseNumber(tokens[1], &number)) return kHwvBadNumber;
    declaredNames_ = number;
    return kHwvOk;
  }
  if (keyword == "PRG_NAME") {
    if (!values(2)) return kHwvSyntax;
    // NUM_PRG_NAMES must come first with a count above 0. Indexes lie below that count and cannot
    // repeat, and CheckComplete asks for the full number, so a loaded file with 3 names has
    // exactly the indexes 0, 1 and 2.
    if (declaredNames_ <= 0 || static_cast<int64_t>(names_.size()) >= declaredNames_) return kHwvNameSlots;
    if (!ParseNumber(tokens[1], &number)) return kHwvBadNumber;
    if (number >= declaredNames_ || !IsProgramName(tokens[2])) return kHwvBadName;
    if (names_.count(number) != 0) return kHwvSecondNameSlot;
    names_[number] = tokens[2];
    return kHwvOk;
  }
  if (keyword == "VANDREL_PRG_NAME") {
    if (!values(1)) return kHwvSyntax;
    if (!IsProgramName(tokens[1])) return kHwvBadName;
    vandrelName_ = tokens[1];
    hasVandrelName_ = true;
    return kHwvOk;
  }
  if (keyword == "BOOT_FLASHID") {
    if (!values(1)) return kHwvSyntax;
    // FORMAT_VERSION must stand above this line in the file, and only formats 0.4 and 0.5 have the
    // keyword. Later formats name the chip on the table line itself.
    if (!hasFormatVersion_ || formatVersion_ < Dotted(0, 4, 0, 0) || formatVersion_ > Dotted(0, 5, 255, 255))
      return kHwvBootFlashFormat;
    if (descriptorCount_ > 0) return kHwvBootFlashAfterDescriptor;
    if (!ParseNumber(tokens[1], &number)) return kHwvBadNumber;
    return AddDescriptor(FlashDescriptor{kFlashNor, number, 0, 0xFFFFFFFFu, 0});
  }
  if (keyword == "OCAM_BITS") {
    // The format version decides before the values are counted: below 0.7 the keyword is not
    // allowed, 0.7 has a result code of its own, and from 0.8 on the bits are read.
    if (!hasFormatVersion_ || formatVersion_ < Dotted(0, 7, 0, 0)) return kHwvOcamNotAllowed;
    if (formatVersion_ < Dotted(0, 8, 0, 0)) return kHwvOcamIn07;
    if (hasOcam_) return kHwvSecondOcam;
    if (!values(32)) return kHwvSyntax;
    for (int bit = 0; bit < 32; ++bit) {
      const std::string& token = tokens[1 + bit];
      // Anything but "0" or "1" is kept as x, so a bit can be left open without failing the load.
      ocam_[bit] = token == "0" ? '0' : token == "1" ? '1' : 'x';
    }
    hasOcam_ = true;
    return kHwvOk;
  }
  if (keyword == "HW_WP_DISABLED") {
    if (!values(0)) return kHwvSyntax;
    writeProtectionDisabled_ = true;
    return kHwvOk;
  }
  if (keyword == "NUM_ENTRIES" || keyword == "NUM_MCT_ENTRIES") {
    // The reference lets one branch serve both counts. Since -1 means "not declared", a second
    // line is noticed even after a count of 0.
    int64_t& declared = keyword == "NUM_ENTRIES" ? declaredEntries_ : declaredTableLines_;
    if (!values(1)) return kHwvSyntax;
    if (declared >= 0) return kHwvSecondCount;
    if (!ParseNumber(tokens[1], &number)) return kHwvBadNumber;
    declared = number;
    return kHwvOk;
  }
  if (keyword == "ENTRY") {
    if (!values(2)) return kHwvSyntax;
    // Without an earlier NUM_ENTRIES the count is still -1 and the first entry is refused; with
    // NUM_ENTRIES 2 the third one is.
    if (static_cast<int64_t>(entries_.size()) >= declaredEntries_) return kHwvEntryCount;
    uint32_t value = 0;
    if (!ParseNumber(tokens[1], &number) || !ParseNumber(tokens[2], &value)) return kHwvBadNumber;
    if (number > 255 || value > 255) return kHwvEntryValue;
    entries_.emplace_back(static_cast<uint8_t>(number), static_cast<uint8_t>(value));
    return kHwvOk;
  }
  if (keyword == "CHECKSUM") {
    if (!values(1)) return kHwvSyntax;
    return ParseNumber(tokens[1], &number) ? kHwvOk : kHwvBadNumber;
  }
  if (const TableKeyword* table = FindTableKeyword(keyword)) return ParseTableLine(tokens, table->type);
  return kHwvSyntax;
}

// Turns one table line into its binary entry and appends it to table_. The entry is built from
// type, length, two more header bytes and then as many words as the length asks for. A chip id
// behind the words also yields a flash descriptor. NUM_MCT_ENTRIES must have come first, as an
// undeclared count of -1 refuses every table line.
int HWVersioning::ParseTableLine(const std::vector<std::string>& tokens, int type) {
  const TableKeyword* keyword = FindTableKeyword(tokens[0]);
  if (tableLines_ >= declaredTableLines_) return kHwvEntryCount;
  std::vector<uint8_t> entry = {keyword->type, keyword->length};
  std::vector<uint32_t> words;
  size_t at = 1;
  auto next = [&](uint32_t* value) -> int {
    // A comment that starts before all values are read counts as a missing value, not as a bad
    // number.
    if (at >= tokens.size() || tokens[at][0] == '#') return kHwvSyntax;
    return ParseNumber(tokens[at++], value) ? kHwvOk : kHwvBadNumber;
  };
  uint32_t value = 0;
  int result = kHwvOk;
  if (type == MCT_FLASH_CHIP || type == MCT_FLASH_CHIP_NAND) {
    // Flash chip entries carry two separate byte values in the header, where the other kinds have
    // one 16-bit value or zeros.
    for (int i = 0; i < 2; ++i) {
      if ((result = next(&value)) != kHwvOk) return result;
      if (value > 255) return kHwvTableValue;
      entry.push_back(static_cast<uint8_t>(value));
    }
  } else if (type == MCT_HWV_ENTRY || type == MCT_RAM_CHIP || type == MCT_NAND_CFG) {
    if ((result = next(&value)) != kHwvOk) return result;
    if (value > 0xFFFF) return kHwvTableValue;
    // The 16-bit value is split low byte first: 0x1234 is stored as 34 12.
    entry.push_back(static_cast<uint8_t>(value));
    entry.push_back(static_cast<uint8_t>(value >> 8));
  } else {
    entry.push_back(0);
    entry.push_back(0);
  }
  // The length alone decides how many words follow the four header bytes: 12 gives two, 16 gives
  // three, and the 4 of MCT_HWV_ENTRY gives none.
  while (entry.size() + 4 * words.size() < keyword->length) {
    if ((result = next(&value)) != kHwvOk) return result;
    words.push_back(value);
  }
  for (uint32_t word : words) PutWord(entry, word);

  // From format 0.6.0.0 chips and mappings may name their flash chip.
  const bool named = (type == MCT_MAPPING || type == MCT_FLASH_CHIP || type == MCT_FLASH_CHIP_NAND) &&
                     formatVersion_ >= Dotted(0, 6, 0, 0) && hasFormatVersion_ && at < tokens.size() &&
                     tokens[at][0] != '#';
  if (named) {
    uint32_t id = 0;
    if ((result = next(&id)) != kHwvOk) return result;
    if (type == MCT_MAPPING) {
      // The first two words bound one address range and the third is where the descriptor starts,
      // with the same extent. Words 0, 0x01FFFFFF and 0x02000000 describe a chip from 0x02000000
      // to 0x03FFFFFF.
      result = AddDescriptor(FlashDescriptor{kFlashNor, id, words[2], words[2] + (words[1] - words[0]), 0});
    } else if (type == MCT_FLASH_CHIP) {
      result = AddDescriptor(FlashDescriptor{kFlashNor, id, words[0], words[1], 0});
    } else if (id != 0) {
      const NandFlashChip* chip = FindNandFlashChip(id);
      if (chip == nullptr || chip->blockSize == 0) return kHwvBadChip;
      // For NAND the start and end fields hold the block size and the number of blocks, not
      // addresses. A chip of 0x08000000 bytes in blocks of 0x20000 gives a start of 0x20000 and an
      // end of 0x400.
      const uint64_t blocks = chip->deviceSize / chip->blockSize;
      if (blocks > 0xFFFFFFFFu) return kHwvTooManyBlocks;
      result = AddDescriptor(FlashDescriptor{kFlashNandFromTable, id, chip->blockSize, static_cast<uint32_t>(blocks), 0});
    } else {
      // With id 0 there is no chip row to consult. The second word becomes the end field, while
      // start and config stay 0 until a configuration line of type 0 supplies them.
      result = AddDescriptor(FlashDescriptor{kFlashNandExplicit, 0, 0, words[1], 0});
    }
    if (result != kHwvOk) return result;
  }
  if (!EndsAfter(tokens, at)) return kHwvSyntax;

  if (type == MCT_NAND_CFG && (entry[2] | entry[3] << 8) == 0) {
    // Configuration type 0 completes the explicit NAND chip before it.
    FlashDescriptor* chip = nullptr;
    // The search runs backwards to find the latest explicit chip, so each configuration line must
    // follow the chip it completes.
    for (int i = descriptorCount_ - 1; i >= 0 && chip == nullptr; --i)
      if (descriptors_[i].kind == kFlashNandExplicit) chip = &descriptors_[i];
    if (chip == nullptr) return kHwvSyntax;
    chip->config = words[0];
    chip->start = words[1];
  }
  if (type == MCT_OS_EXTENDED) osExtended_ = true;
  // The entry is appended only after the whole line has passed, so table_ holds complete entries
  // and tableLines_ counts them.
  table_.insert(table_.end(), entry.begin(), entry.end());
  ++tableLines_;
  return kHwvOk;
}

// Checks what no single line can show: totals, required lines, and whether each item suits the
// format version. The order of the tests decides which result code a file with several faults
// gets.
int HWVersioning::CheckComplete() {
  if (entries_.empty()) return kHwvNoEntries;
  if (static_cast<int64_t>(entries_.size()) < declaredEntries_) return kHwvEntryCount;
  // A file that never declares a count must have no table lines, so -1 is taken as 0.
  if (tableLines_ != (declaredTableLines_ < 0 ? 0 : declaredTableLines_)) return kHwvTableLineCount;
  if (!hasPop_) return kHwvNoPopNumber;
  if (!hasFileVersion_) return kHwvNoFileVersion;
  if (!hasFormatVersion_) return kHwvNoFormatVersion;
  if (!hasHardwareId_) return kHwvNoHardwareId;

  // Each bound closes a family of versions. Table lines start with 0.2, the frequency map with
  // 0.3, descriptors with 0.4, the PCB number with 0.5, more than one descriptor with 0.6, OCAM
  // bits with 0.8 and program names with 0.9. From those same versions on, table lines, a
  // descriptor, the PCB number and the names are also required.
  const uint32_t v = formatVersion_;
  if (v > Dotted(0, 8, 255, 255)) {
    if (declaredNames_ <= 0 || names_.empty()) return kHwvNoNames;
    if (static_cast<int64_t>(names_.size()) < declaredNames_) return kHwvNameSlots;
  } else if (declaredNames_ >= 0) {
    return kHwvNotInFormat;
  }
  if (v <= Dotted(0, 7, 255, 255) && hasOcam_) return kHwvNotInFormat;
  if (v <= Dotted(0, 5, 255, 255) && descriptorCount_ > 1) return kHwvNotInFormat;
  if (v <= Dotted(0, 4, 255, 255) && hasPcb_) return kHwvNotInFormat;
  if (v <= Dotted(0, 3, 255, 255) && descriptorCount_ > 0) return kHwvNotInFormat;
  if (v <= Dotted(0, 2, 255, 255) && hasFrequencyMap_) return kHwvNotInFormat;
  if (v < Dotted(0, 2, 0, 0)) {
    if (tableLines_ > 0) return kHwvNotInFormat;
  } else if (tableLines_ == 0) {
    return kHwvBadTable;
  }
  if (v > Dotted(0, 3, 255, 255) && descriptorCount_ == 0) return kHwvNoDescriptor;
  if (v > Dotted(0, 4, 255, 255) && !hasPcb_) return kHwvNoPcbNumber;
  if (v > Dotted(0, 5, 255, 255) && descriptorCount_ == 0) return kHwvNoDescriptorFrom06;

  if (v >= Dotted(0, 7, 0, 0)) {
    // The CPU version (class 2) decides whether OCAM bits belong here.
    int cpu = -1;
    for (const auto& entry : entries_)
      if (entry.first == 2) {
        cpu = entry.second;
        break;
      }
    // Value 200 needs the bits, while its neighbours 199 and 201 to 207 are special and must not
    // have them. Without a class 2 entry cpu stays -1, which is neither, so OCAM bits are refused.
    const bool needsOcam = (cpu >= 192 && cpu <= 198) || cpu == 200;
    const bool special = cpu == 199 || (cpu >= 201 && cpu <= 207);
    if (needsOcam && !hasOcam_) return kHwvOcamRequired;
    if (!needsOcam && hasOcam_) return kHwvOcamNotAllowed;
    specialCpu_ = special;
  }
  return kHwvOk;
}

// Lays out the table as two header words, the collected entries, a checksum entry and an end word.
// The caller owns the result. Without table lines it is null with a count of 0, which LoadFile
// passes on to get the default table.
std::unique_ptr<uint32_t[]> HWVersioning::BuildMCT(uint32_t* wordCount) const {
  if (wordCount != nullptr) *wordCount = 0;
  if (tableLines_ == 0 || table_.empty()) return nullptr;
  std::vector<uint8_t> bytes;
  PutWord(bytes, kMCTMagic);
  PutWord(bytes, 0x00010013u);
  bytes.insert(bytes.end(), table_.begin(), table_.end());
  // The checksum covers the header and the entries but not its own entry, so it must be taken
  // before anything more is appended. It is stored inverted.
  uint32_t crc = Crc32::kInitial;
  Crc32::Update(crc, bytes.data(), bytes.size());
  // In memory this is 09 08 00 00, the type and length of MCT_CRC with two zero bytes.
  PutWord(bytes, 0x00000809u);
  PutWord(bytes, ~crc);
  PutWord(bytes, 0xFFFFFFFFu);
  // The 8 bytes are the two header words and the 3 words are the checksum entry and the end word.
  // With 28 bytes of entries this gives 36 / 4 + 3 = 12 words, the 48 bytes collected above.
  const uint32_t words = static_cast<uint32_t>((table_.size() + 8) / 4 + 3);
  auto table = std::make_unique<uint32_t[]>(words);
  std::memset(table.get(), 0xFF, words * 4);
  std::memcpy(table.get(), bytes.data(), bytes.size() < words * 4u ? bytes.size() : words * 4u);
  if (wordCount != nullptr) *wordCount = words;
  return table;
}

// --- Layout ------------------------------------------------------------------

namespace {

// A range widened to whole sectors of the map.
void Widen(const MemoryMap& map, uint64_t* start, uint64_t* end) {
  if (map.IsNAND()) return;
  const uint32_t first = map.GetSectorSize(static_cast<uint32_t>(*start));
  // With sectors of 0x20000, a range from 0x1234 to 0x20010 grows to 0 to 0x3FFFF. Where the map
  // knows no sector, that side stays as it is.
  if (first != 0) *start -= *start % first;
  const uint32_t last = map.GetSectorSize(static_cast<uint32_t>(*end));
  if (last != 0) *end = *end - *end % last + last - 1;
}

}  // namespace

// Appends one region per table entry that occupies flash, or several when the region crosses flash
// ranges. The boot region may already be in the list and is kept. Entries whose sector size
// disagrees with the map end the walk with kHwvSectorMismatch.
int HWVersioning::CollectRegions(MemoryMap& map, const std::vector<Region>& ranges, std::vector<Region>& regions) {
  const bool nand = map.IsNAND();
  const bool withDescriptors = descriptorCount_ > 0;
  const MemoryConfigTable& table = map.GetTable();
  auto word = [](const uint8_t* e, unsigned offset) { return uint64_t{EntryWord(e, offset)}; };

  // Every sector of [start, end] must pass `fits`.
  auto sectorsFit = [&](uint64_t start, uint64_t end, auto fits) {
    // The addresses are 64 bits wide so that stepping past an end of 0xFFFFFFFF ends the loop
    // instead of wrapping to 0.
    for (uint64_t a = start; a <= end;) {
      const uint32_t sector = map.GetSectorSize(static_cast<uint32_t>(a));
      // Past the known flash: the flash-range check reports it.
      if (sector == 0) break;
      if (!fits(sector)) return false;
      a += sector;
    }
    return true;
  };

  for (const uint8_t* e = table.FindEntry(kAnyMCTEntry); e != nullptr; e = table.FindEntry(kAnyMCTEntry, e)) {
    const int type = e[0];
    uint64_t start = 0;
    uint64_t end = 0;
    switch (type) {
      case MCT_OS_FIXED:
      case MCT_BRANDING:
      case MCT_APPSTORE:
      case MCT_BUGDISP:
      case MCT_INSTALLER:
      case MCT_DSP_OS:
      case MCT_OS_EXTENDED:
      case MCT_BSN_REGION:
      case MCT_OS_FIXED_NAND:
      case MCT_FS_FIXED_NAND:
      case MCT_OS_NV_NAND:
      case MCT_INSTALLER_NAND:
      case MCT_EFS_MODEM_PARTITION:
      case MCT_EFS_APPS_PARTITION:
      case MCT_FAT_FS_NAND:
      case MCT_UMP_FIXED_NAND:
        start = word(e, 4);
        end = word(e, 8);
        break;
      case MCT_OS_NV:
      case MCT_QC_NV:
      case MCT_FS_FIXED:
      case MCT_FS_FIXED_MINSTART:
        start = word(e, 8);
        end = word(e, 12);
        // For MCT_OS_NV the stated size must be a multiple of every sector, for the fixed file
        // systems it must equal each one. A size of 0x20000 over sectors of 0x8000 passes the
        // first test and fails the second. MCT_QC_NV is not checked.
        if (!nand && type != MCT_QC_NV) {
          const uint64_t phys = word(e, 4);
          const bool fits = type == MCT_OS_NV
                                ? sectorsFit(start, end, [&](uint32_t s) { return phys % s == 0; })
                                : sectorsFit(start, end, [&](uint32_t s) { return s == phys; });
          if (!fits) return kHwvSectorMismatch;
        }
        break;
      case MCT_OS_DYNAMIC: {
        // The dynamic OS entry gives only a start; the end comes from the file-system entry that
        // shares the span, so one without the other is refused.
        const uint8_t* fs = table.FindEntry(MCT_FS_DYNAMIC);
        if (fs == nullptr) fs = table.FindEntry(MCT_FS_DYNAMIC_MINSTART);
        if (fs == nullptr) return kHwvBadTable;
        start = word(e, 4);
        end = word(fs, 8);
        if (!nand) {
          // The dynamic OS and file-system span has the file system's sectors
          // from its lowest start, or from the third sector on.
          uint64_t from = start;
          if (fs[0] == MCT_FS_DYNAMIC_MINSTART) {
            from = word(fs, 16);
          } else {
            // With a start of 0x40000 and sectors of 0x20000 the check begins at 0x80000, so the
            // first two sectors may have another size.
            for (int skip = 0; skip < 2 && from <= end; ++skip) {
              const uint32_t sector = map.GetSectorSize(static_cast<uint32_t>(from));
              if (sector == 0) break;
              from += sector;
            }
          }
          const uint64_t phys = word(fs, 4);
          if (from <= end && !sectorsFit(from, end, [&](uint32_t s) { return s == phys; })) return kHwvSectorMismatch;
        }
        break;
      }
      case MCT_OS_DYNAMIC_NAND: {
        const uint8_t* fs = table.FindEntry(MCT_FS_DYNAMIC_NAND);
        if (fs == nullptr) return kHwvBadTable;
        start = word(e, 4);
        end = word(fs, 4);
        break;
      }
      case MCT_PASSWORD: {
        start = word(e, 4);
        uint64_t sector = map.GetSectorSize(static_cast<uint32_t>(start));
        // At least 8192 bytes are set aside, also when the sector size is unknown and reads as 0.
        // Over sectors of 4096 a start of 0x10000 gives an end of 0x11FFF.
        if (sector < 8192) sector = 8192;
        end = start + sector - 1;
        break;
      }
      case 13:
      case 17:
        return kHwvBadTable;
      default:
        if (type >= 39) return kHwvBadTable;
        // This continues the walk over the entries, so nothing is added to the regions for these
        // types.
        continue;  // flash chips, mappings and other descriptions
    }
    // Split where the region runs from one flash range into the next.
    for (;;) {
      // With ranges that meet at 0x02000000, a region from 0x01FE0000 to 0x0201FFFF becomes
      // 0x01FE0000 to 0x01FFFFFF and 0x02000000 to 0x0201FFFF. Each turn moves start past the
      // range it was in, so the loop ends.
      const Region* home = nullptr;
      for (const auto& range : ranges)
        if (start >= range.start && start <= range.end) home = &range;
      if (home == nullptr || end <= home->end) break;
      // Ending outside every range is for the range check to report.
      bool endsInRange = false;
      for (const auto& range : ranges)
        if (end >= range.start && end <= range.end) endsInRange = true;
      if (!endsInRange) break;
      const Region* following = nullptr;
      for (const auto& range : ranges)
        if (range.start == home->end + 1) following = &range;
      // Ranges must touch for a region to run across them; a gap between them refuses the table.
      if (following == nullptr) return kHwvBadTable;
      Region part{start, home->end};
      if (withDescriptors && !nand) Widen(map, &part.start, &part.end);
      regions.push_back(part);
      split_ = true;
      start = following->start;
    }
    // Widening makes regions that share a sector collide later: 0 to 0xFFFF and 0x10000 to 0x1FFFF
    // in one sector of 0x20000 both become 0 to 0x1FFFF, which the overlap check refuses.
    if (withDescriptors && !nand) Widen(map, &start, &end);
    regions.push_back(Region{start, end});
    if (static_cast<int>(regions.size()) > kMaxRegions) return kHwvTooMany;
  }
  return kHwvOk;
}

// Loads the table into a second map, gathers flash ranges, used regions and write-protected
// ranges, and then tests every region against all three. It relies on CheckComplete for
// specialCpu_ and on LoadFile for the final ends of the descriptors.
int HWVersioning::ValidateLayout() {
  uint32_t words = 0;
  std::unique_ptr<uint32_t[]> table = BuildMCT(&words);
  MemoryMap map(nullptr);
  map.SetNorFlashChips(*norChips_);
  if (map.LoadMCT(table.get(), words * 4, hardwareId_, nullptr) != 0) return kHwvBadTable;
  const bool withDescriptors = descriptorCount_ > 0;
  // The descriptors must be set before the ranges and sector sizes are asked for, since every step
  // below works from those answers.
  if (withDescriptors && !map.SetFlashInfo(descriptors_)) return kHwvBadChip;
  const bool nand = map.IsNAND();

  std::vector<Region> ranges;
  const int rangeCount = map.GetFlashRangeCount();
  for (int i = 0; i < rangeCount; ++i) {
    MemoryRegion range;
    if (map.GetFlashRange(i, range) != 0) continue;
    if (static_cast<int>(ranges.size()) == kMaxFlashRanges) return kHwvTooMany;
    Region r{range.GetStart(), range.GetEnd()};
    if (withDescriptors) Widen(map, &r.start, &r.end);
    ranges.push_back(r);
  }
  // From format 0.6 on there must be as many descriptors as flash ranges, so a second range
  // without its own named chip ends the load.
  if (formatVersion_ >= Dotted(0, 6, 0, 0) && static_cast<int>(ranges.size()) != descriptorCount_) return kHwvSyntax;

  std::vector<Region> regions;
  if (withDescriptors) {
    MemoryRegion boot;
    if (map.GetBootRegion(boot, hardwareId_) != 0) return kHwvBadTable;
    Region first{boot.GetStart(), boot.GetEnd()};
    Widen(map, &first.start, &first.end);
    regions.push_back(first);
    if (nand) {
      // A region of a single address is allowed for NAND. It reserves the place right behind the
      // boot region, so a table entry that covers it is reported as an overlap.
      regions.push_back(Region{first.end + 1, first.end + 1});
    } else {
      MemoryRegion sector;
      if (map.GetMCTSector(sector) != 0) return kHwvBadTable;
      Region second{sector.GetStart(), sector.GetEnd()};
      Widen(map, &second.start, &second.end);
      regions.push_back(second);
    }
  }
  int result = CollectRegions(map, ranges, regions);
  if (result != kHwvOk) return result;

  // Without descriptors the chips are unknown, so no range is protected; NAND and HW_WP_DISABLED
  // leave the list empty as well.
  std::vector<Region> protectedRanges;
  if (!writeProtectionDisabled_ && !nand && withDescriptors) {
    for (int d = 0; d < descriptorCount_; ++d) {
      const FlashDescriptor& chip = descriptors_[d];
      const NorFlashChip& row = norChips_->FindOrDefault(chip.id);
      // The row holds the size less one, so a value of 0x1FFFF protects 0x20000 bytes. For a chip
      // from 0 to 0x01FFFFFF, kind 1 then protects 0 to 0x1FFFF and 0x01FE0000 to 0x01FFFFFF.
      const uint64_t size = uint64_t{row.protectionSize} + 1;
      const uint64_t start = chip.start;
      const uint64_t end = chip.end;
      switch (row.protectionKind) {
        case 0: break;
        case 1:
          if (IsUnprotectedHardware(hardwareId_) && !specialCpu_) break;
          protectedRanges.push_back(Region{start, start + size - 1});
          protectedRanges.push_back(Region{end + 1 - size, end});
          break;
        case 2: {
          const uint64_t at = start != 0 ? 0x01000000u : 0;
          protectedRanges.push_back(Region{at, at + size - 1});
          break;
        }
        case 3:
          // The start address picks the ends: a chip at 0x02000000 has its first 0x20000 bytes
          // protected, one at 0x01000000 its last, and a chip elsewhere both.
          if (start == 0x02000000u) {
            protectedRanges.push_back(Region{0x02000000u, 0x0201FFFFu});
          } else {
            protectedRanges.push_back(Region{end + 1 - 0x20000u, end});
            if (start != 0x01000000u) protectedRanges.push_back(Region{start, start + 0x1FFFFu});
          }
          break;
        default: return kHwvBadChip;
      }
      if (static_cast<int>(protectedRanges.size()) > kMaxProtectedRanges) return kHwvTooMany;
    }
  }

  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (nand) {
      if (r.end < r.start) return kHwvBadTable;
    } else {
      // The end is the last byte of the region, so end + 1 is what must be aligned: 0 to 0xFFF
      // passes and 0 to 0xFFE does not.
      if (r.start >= r.end || r.start % 4 != 0 || (r.end + 1) % 4 != 0) return kHwvBadTable;
      if (withDescriptors) {
        const uint32_t first = map.GetSectorSize(static_cast<uint32_t>(r.start));
        const uint32_t last = map.GetSectorSize(static_cast<uint32_t>(r.end));
        if ((first != 0 && r.start % first != 0) || (last != 0 && (r.end + 1) % last != 0)) return kHwvBadTable;
      }
    }
    bool inside = false;
    for (const auto& range : ranges)
      if (r.start >= range.start && r.end <= range.end) inside = true;
    // A region must lie within a single range, which is why CollectRegions splits those that cross
    // a border.
    if (!inside) return kHwvOutsideFlash;
    // Both ends are inclusive, so neighbours such as 0 to 0x1FFFF and 0x20000 to 0x3FFFF pass,
    // while sharing one byte is an overlap. Starting at i + 1 compares each pair once.
    for (size_t j = i + 1; j < regions.size(); ++j)
      if (r.start <= regions[j].end && regions[j].start <= r.end) return kHwvOverlap;
    // With descriptors present the first region is the boot region, which may lie in protected
    // flash. Without them there are no protected ranges to meet, so skipping the first region
    // changes nothing.
    if (i > 0)
      for (const auto& p : protectedRanges)
        if (r.start <= p.end && p.start <= r.end) return kHwvWriteProtected;
  }
  return kHwvOk;
}

// --- Accessors -------------------------------------------------------------

uint32_t HWVersioning::GetBootFlashID() const { return valid_ && descriptorCount_ > 0 ? descriptors_[0].id : 0; }

// The first entry of a class wins, and an entry of class 255 hides whatever follows it. On a false
// result *value is untouched; a null value pointer just asks whether the class is there.
bool HWVersioning::FindHWVValue(uint32_t hwvClass, uint32_t* value) const {
  for (const auto& entry : entries_) {
    if (entry.first == 255) break;
    if (entry.first == hwvClass) {
      if (value != nullptr) *value = entry.second;
      return true;
    }
  }
  return false;
}

// A missing entry and the value 255 both count as compatibility 1; any other value, 0 included, is
// returned as it is.
uint32_t HWVersioning::GetSWCompatibility() const {
  uint32_t value = 0;
  if (!FindHWVValue(3, &value) || value == 255) return 1;
  return value;
}

// The text belongs to this object, so a later load makes the pointer invalid. An index without a
// name gives null.
const char* HWVersioning::GetPrgName(uint32_t index) const {
  if (!valid_) return nullptr;
  auto it = names_.find(index);
  return it != names_.end() ? it->second.c_str() : nullptr;
}

const char* HWVersioning::GetVandrelPrgName() const {
  return valid_ && hasVandrelName_ ? vandrelName_.c_str() : nullptr;
}

uint32_t HWVersioning::GetFileVersion() const { return valid_ ? fileVersion_ : 0xFFFFFFFFu; }
uint32_t HWVersioning::GetFormatVersion() const { return valid_ ? formatVersion_ : 0xFFFFFFFFu; }
uint32_t HWVersioning::GetHardwareID() const { return valid_ ? hardwareId_ : 0xFFFFFFFFu; }
uint32_t HWVersioning::GetFrequencyMap() const { return valid_ ? frequencyMap_ : 0xFFFFFFFFu; }
const char* HWVersioning::GetPOPNumber() const { return valid_ && hasPop_ ? pop_.c_str() : nullptr; }
const char* HWVersioning::GetPCBNumber() const { return valid_ && hasPcb_ ? pcb_.c_str() : nullptr; }
const FlashDescriptor* HWVersioning::GetFlashDescriptors() const { return valid_ ? descriptors_ : nullptr; }

// --- Report ------------------------------------------------------------------

void HWVersioning::Dump(Notifier* notifier, int level) const {
  if (notifier == nullptr || !valid_) return;
  notifier->Print("Hardware Version Information\n");
  notifier->Print("    Hardware ID:       0x%08X\n", hardwareId_);
  notifier->Print("    File Version:      %d.%d\n", static_cast<int>(fileVersion_ >> 16),
                  static_cast<int>(fileVersion_ & 0xFFFF));
  notifier->Print("    Format Version:    %d.%d.%d.%d\n", static_cast<int>(formatVersion_ >> 24),
                  static_cast<int>((formatVersion_ >> 16) & 0xFF), static_cast<int>((formatVersion_ >> 8) & 0xFF),
                  static_cast<int>(formatVersion_ & 0xFF));
  notifier->Print("    POP Number:        %s\n", pop_.c_str());
  if (hasPcb_) notifier->Print("    PCB Number:        %s\n", pcb_.c_str());
  for (const auto& [index, name] : names_)
    notifier->Print("    PRG Name:          %s Chip %d\n", name.c_str(), static_cast<int>(index));
  if (hasVandrelName_) notifier->Print("    Vandrel PRG Name:  %s\n", vandrelName_.c_str());
  for (int i = 0; i < descriptorCount_; ++i)
    notifier->Print("    FlashID:           0x%08X (0x%08X-0x%08X)\n", descriptors_[i].id, descriptors_[i].start,
                    descriptors_[i].end);
  // Holds 32 bits, a blank after each group of four and the terminator: 32 + 8 + 1 = 41.
  char bits[41];
  int at = 0;
  for (int bit = 0; bit < 32; ++bit) {
    bits[at++] = ocam_[bit];
    if (bit % 4 == 3) bits[at++] = ' ';
  }
  bits[at] = '\0';
  notifier->Print("    OCAM bits:         %s\n", bits);
  notifier->Print("\n    HWV:\n");
  for (const auto& [hwvClass, value] : entries_)
    notifier->Print("        %s %04X - 0x%02X\n", GetHWVClassName(hwvClass), hwvClass, value);
  // The table is built again from the collected lines and printed by MemoryConfigTable. With no
  // lines in the file this part is left out, and the default table is not shown.
  if (tableLines_ > 0) {
    uint32_t words = 0;
    std::unique_ptr<uint32_t[]> table = BuildMCT(&words);
    MemoryConfigTable built;
    if (table != nullptr && built.Load(table.get(), words * 4, hardwareId_) == 0)
      built.Dump(notifier, level);
    else
      notifier->Print("    MCT: Error in MCT:\n");
  }
}

}  // namespace QOR_CFP
