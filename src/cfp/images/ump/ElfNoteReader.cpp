/*
 * Walks from the ELF header through the section header table to the section named .note.qor and
 * copies its notes into fixed places of one metrics record. Parse drives the steps and holds the
 * caller's image pointer only while it runs, so the section lookups work only inside it. The
 * record stays zero where no note wrote. Offsets are checked against the image length before they
 * are followed.
 */
#include "cfp/images/ump/ElfNoteReader.h"

#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"

namespace QOR_CFP {

namespace {

uint16_t Half(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Where each note type lands in the record, and how much it may carry.
struct NoteSlot {
  uint32_t offset;
  uint32_t size;
};
// Indexed by note type. Type 2 fills bytes 24 to 59, which hold both UUIDs, and type 3 bytes 60 to
// 95, with the date at 72 and the time at 84.
constexpr NoteSlot kSlots[6] = {{0, 8}, {8, 16}, {24, 36}, {60, 36}, {96, 36}, {132, 4}};

// The first test keeps the subtraction from wrapping: offset 50 with size 40 in 60 bytes fails
// because 40 exceeds the 10 left.
bool Inside(uint64_t offset, uint64_t size, uint32_t length) { return offset <= length && size <= length - offset; }

}  // namespace

uint32_t UMPMetrics::Magic() const { return ReadLE32(bytes); }
uint32_t UMPMetrics::Version() const { return ReadLE32(bytes + 4); }
void UMPMetrics::BuildDate(char out[13]) const {
  std::memcpy(out, bytes + 72, 12);
  out[12] = '\0';
}
void UMPMetrics::BuildTime(char out[13]) const {
  std::memcpy(out, bytes + 84, 12);
  out[12] = '\0';
}

uint32_t ElfNoteReader::SectionCount() const { return Half(header_ + 48); }

bool ElfNoteReader::Parse(const uint8_t* elf, uint32_t length) {
  std::memset(header_, 0, sizeof header_);
  std::memset(metrics_.bytes, 0, sizeof metrics_.bytes);
  bool result = false;
  if (elf != nullptr && length >= kHeaderSize) {
    elf_ = elf;
    length_ = length;
    std::memcpy(header_, elf, kHeaderSize);
    const bool elfHeader = Half(header_ + 40) == kHeaderSize && std::memcmp(header_, "\x7F" "ELF", 4) == 0;
    const uint32_t names = Half(header_ + 50);
    // names_ must be loaded before FindSection, which takes the string table's offset from it.
    if (elfHeader && names < SectionCount() && GetSectionHeader(names, names_)) {
      const int index = FindSection(".note.qor");
      if (index >= 0) result = ReadMetricsSection(static_cast<uint32_t>(index));
    }
  }
  elf_ = nullptr;
  length_ = 0;
  return result;
}

bool ElfNoteReader::GetSectionHeader(uint32_t index, uint8_t out[kSectionHeaderSize]) const {
  if (out == nullptr || index >= SectionCount() || elf_ == nullptr) return false;
  const uint64_t offset = uint64_t{ReadLE32(header_ + 32)} + uint64_t{kSectionHeaderSize} * index;
  if (!Inside(offset, kSectionHeaderSize, length_)) return false;
  std::memcpy(out, elf_ + offset, kSectionHeaderSize);
  return true;
}

int ElfNoteReader::FindSection(const char* name) const {
  if (name == nullptr || elf_ == nullptr) return -1;
  const uint32_t table = ReadLE32(names_ + 16);
  for (uint32_t i = 0; i < SectionCount(); ++i) {
    uint8_t section[kSectionHeaderSize];
    if (!GetSectionHeader(i, section)) return -1;
    const uint64_t at = uint64_t{table} + ReadLE32(section);
    // A name outside the image skips this section; the 10 bytes compared include the NUL of
    // .note.qor, so a longer name does not match.
    if (!Inside(at, 10, length_)) continue;
    if (std::memcmp(elf_ + at, name, 10) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool ElfNoteReader::ReadMetricsSection(uint32_t index) {
  uint8_t section[kSectionHeaderSize];
  if (!GetSectionHeader(index, section)) return false;
  const uint32_t offset = ReadLE32(section + 16);
  const uint32_t size = ReadLE32(section + 20);
  if (!Inside(offset, size, length_)) return false;
  return ReadNotes(elf_ + offset, size);
}

bool ElfNoteReader::ReadNotes(const uint8_t* section, uint32_t size) {
  std::memset(metrics_.bytes, 0, sizeof metrics_.bytes);
  uint64_t consumed = 0;
  while (consumed < size) {
    if (!Inside(consumed, 16, size)) return false;
    const uint8_t* note = section + consumed;
    const uint32_t nameSize = ReadLE32(note);
    const uint32_t descriptorSize = ReadLE32(note + 4);
    const uint32_t type = ReadLE32(note + 8);
    if (nameSize != 4 && std::memcmp(note + 12, "QOR", 4) != 0) return false;
    if (type > 5) return false;
    if (!Inside(consumed + 16, descriptorSize, size)) return false;
    const NoteSlot slot = kSlots[type];
    // Type 0 must fill its slot; a shorter note of another type leaves the rest of its slot as it
    // was.
    if (type == 0 ? descriptorSize != slot.size : descriptorSize > slot.size) return false;
    std::memcpy(metrics_.bytes + slot.offset, note + 16, descriptorSize);
    if (type == 0 && (metrics_.Magic() != UMPMetrics::kMagic || metrics_.Version() < 1 || metrics_.Version() > 0xFFFF))
      return false;
    // Descriptors follow without padding: an 8-byte one moves on by 24 bytes.
    consumed += 16 + uint64_t{descriptorSize};
  }
  return true;
}

}  // namespace QOR_CFP
