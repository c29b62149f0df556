/*
 * Assembles test records byte by byte, low byte first. The Record setters funnel into U8, which
 * grows the buffer, and return the record so that calls chain. The metrics functions fill in
 * defaults that callers then overwrite by offset. MctBuilder only collects entry bytes; Build puts
 * magic and version ahead of them and the CRC entry and end marker behind. The bootrom helpers
 * patch a finished block with a list or table and the words that locate it.
 */
#include "cfp/support/ByteBuilders.h"

#include <zlib.h>

#include <algorithm>

namespace cfp_test {

Record& Record::U8(size_t offset, uint8_t value) {
  if (bytes_.size() < offset + 1) bytes_.resize(offset + 1, 0);
  bytes_[offset] = value;
  return *this;
}

Record& Record::U16(size_t offset, uint16_t value) {
  U8(offset, static_cast<uint8_t>(value));
  return U8(offset + 1, static_cast<uint8_t>(value >> 8));
}

Record& Record::U32(size_t offset, uint32_t value) {
  U16(offset, static_cast<uint16_t>(value));
  return U16(offset + 2, static_cast<uint16_t>(value >> 16));
}

// The whole field is written, so old bytes in it are cleared and the record grows to offset +
// field. Text as long as the field or longer is cut and leaves no NUL.
Record& Record::Text(size_t offset, const std::string& text, size_t field) {
  for (size_t i = 0; i < field; ++i) U8(offset + i, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  return *this;
}

Record& Record::Append(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Record& Record::Resize(size_t size) {
  bytes_.resize(size, 0);
  return *this;
}

// Bytes past the end count as zero, so a word that straddles the end gives its existing low bytes
// and an offset beyond the record gives 0.
uint32_t Record::Word(size_t offset) const {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && offset + i < bytes_.size(); ++i) value |= uint32_t{bytes_[offset + i]} << (8 * i);
  return value;
}

uint32_t ZlibCrc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(0L, data, size));
}

namespace {

void AppendWord(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

MctBuilder& MctBuilder::Entry(uint8_t type, uint8_t byte2, uint8_t byte3, const std::vector<uint32_t>& words) {
  entries_.push_back(type);
  // The length counts the 4 header bytes and is kept in one byte: two words give 12, and 62 words
  // (252) are the most that fit before it wraps.
  entries_.push_back(static_cast<uint8_t>(4 + 4 * words.size()));
  entries_.push_back(byte2);
  entries_.push_back(byte3);
  for (uint32_t w : words) AppendWord(entries_, w);
  return *this;
}

MctBuilder& MctBuilder::Raw(const Bytes& bytes) {
  entries_.insert(entries_.end(), bytes.begin(), bytes.end());
  return *this;
}

MctBuilder& MctBuilder::FlashChip(uint8_t chip, uint8_t sub, uint32_t start, uint32_t end) {
  return Entry(3, chip, sub, {start, end});
}
MctBuilder& MctBuilder::Password(uint32_t address) { return Entry(10, 0, 0, {address}); }
MctBuilder& MctBuilder::FSDynamic(uint32_t phys, uint32_t end, uint32_t virt) {
  return Entry(8, 0, 0, {phys, end, virt});
}
MctBuilder& MctBuilder::OSDynamic(uint32_t start) { return Entry(2, 0, 0, {start}); }
MctBuilder& MctBuilder::OSNV(uint32_t phys, uint32_t start, uint32_t end, uint32_t virt) {
  return Entry(5, 0, 0, {phys, start, end, virt});
}
MctBuilder& MctBuilder::HWV(uint8_t hwvClass, uint8_t value) { return Entry(11, hwvClass, value, {}); }
// The marker goes in among the entries, so the CRC covers it and later calls still add entries
// behind it.
MctBuilder& MctBuilder::End() {
  AppendWord(entries_, 0xFFFFFFFFu);
  return *this;
}

Bytes MctBuilder::Build(bool withCrc, bool withEnd) const {
  Bytes out;
  AppendWord(out, 0x92BE564Au);
  AppendWord(out, version_);
  out.insert(out.end(), entries_.begin(), entries_.end());
  if (withCrc) {
    // In memory this word is 09 08 00 00, an entry of type 9 and length 8 whose second word is the
    // CRC.
    AppendWord(out, 0x00000809u);
    // The last 4 bytes, the CRC entry's own header, are left out of the sum. For the 8 MB default
    // table the CRC covers 72 bytes: 8 of magic and version plus entries of 12, 8, 16, 8 and 20.
    AppendWord(out, ZlibCrc32(out.data(), out.size() - 4));
  }
  if (withEnd) AppendWord(out, 0xFFFFFFFFu);
  return out;
}

// Build leaves out its CRC and end marker here so that the given CRC word can take its usual
// place; the end marker always follows.
Bytes MctBuilder::BuildWithCrc(uint32_t crc) const {
  Bytes out = Build(false, false);
  AppendWord(out, 0x00000809u);
  AppendWord(out, crc);
  AppendWord(out, 0xFFFFFFFFu);
  return out;
}

Bytes Default8MBTable() {
  return MctBuilder()
      .FlashChip(0, 0, 0x01000000, 0x017FFFFF)
      .Password(0x017F4000)
      .FSDynamic(0x10000, 0x017EFFFF, 0x10000)
      .OSDynamic(0x01010000)
      .OSNV(0x2000, 0x017F0000, 0x017F3FFF, 0x2000)
      .Build();
}

Bytes Default4MBTable() {
  return MctBuilder()
      .FlashChip(0, 0, 0x01000000, 0x013FFFFF)
      .Password(0x01004000)
      .FSDynamic(0x10000, 0x013FFFFF, 0x10000)
      .OSDynamic(0x01010000)
      .OSNV(0x2000, 0x01006000, 0x01009FFF, 0x2000)
      .Build();
}

Record OsMetrics(uint32_t version, uint32_t hardwareId) {
  Record r(460);
  r.U32(0, version);
  // The first layout has no length word: its fields sit 4 bytes lower.
  const size_t shift = version == 0x10000 ? 4 : 0;
  // The constructor made 460 bytes; this layout keeps 128. With the shift of 4 the hardware id
  // lands at 120 instead of 124.
  if (version == 0x10000) r.Resize(128);
  else r.U32(4, 460);
  r.U32(8 - shift, 0x01010000).U32(12 - shift, 0x01100000).U32(16 - shift, 0x08100000);
  r.Text(20 - shift, "builder", 16).Text(36 - shift, "Jan  1 2008", 12).Text(48 - shift, "12:00:00", 12);
  r.Text(60 - shift, "Qor test hardware", 64).U32(124 - shift, hardwareId);
  // The fields below lie at 128 and beyond, so writing them would make the short record grow
  // again.
  if (version == 0x10000) return r;
  r.U32(128, 0x04020105).U32(132, 0xFFFFFFFF).U16(154, 0xFFFF);
  r.U32(164, 0).U32(172, 0xFFFFFFFF).U32(184, 0xFFFFFFFF);
  return r;
}

Record KernelMetrics(uint32_t version, uint32_t hardwareId) {
  Record r(124);
  r.U32(0, version).U32(4, 124).U32(8, 0x04020005).U32(12, hardwareId);
  r.Text(16, "Qor kernel", 64).Text(80, "builder", 16).Text(96, "Jan  1 2008", 16).Text(112, "12:00:00", 12);
  return r;
}

Record AppMetrics(uint32_t version) {
  Record r(112);
  r.U32(0, version).U32(4, 112).U32(8, 0x01200000).U32(12, 0x01300000).U32(16, 0x08200000);
  r.U32(20, 0x40020000).U32(24, 0x01200100).U32(28, 0x01020304);
  r.Text(32, "builder", 16).Text(48, "Jan  1 2008", 12).Text(60, "12:00:00", 12);
  return r;
}

Record DspOsMetrics(uint32_t version) {
  Record r(44);
  r.U32(0, version).U32(4, 44).U32(8, 0x01028003).U32(16, 0x01800000).U32(20, 0x01880000);
  return r;
}

Record RamImageMetricsRecord(uint32_t format) {
  Record r(128);
  r.U32(0, format).U32(4, 128).U32(8, 0x00010002).U32(12, 10).U32(16, 2).U32(20, 0x100000);
  return r;
}

// The length word repeats the size argument, but the last write ends at byte 160, so a smaller
// size still gives a 160-byte record with the smaller length stated.
Record BootromMetrics(uint32_t version, uint32_t hardwareId, size_t size) {
  Record r(size);
  r.U32(0, version).U32(4, static_cast<uint32_t>(size)).U32(8, 0x04000000).U32(12, hardwareId);
  r.Text(16, "Qor test bootrom", 64).Text(80, "builder", 16).Text(96, "Jan  1 2008", 16).Text(112, "12:00:00", 12);
  r.U32(124, 0).U16(128, 0).U16(130, 0xFFFF).U32(156, 1);
  return r;
}

void PutBootromHWV(Record& block, size_t offset, const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
  size_t at = offset;
  for (const auto& [cls, value] : entries) {
    block.U8(at++, cls);
    block.U8(at++, value);
  }
  block.U8(at, 0xFF).U8(at + 1, 0);
  // The count includes the closing 0xFF pair: two entries give 3, and an empty list gives 1.
  block.U32(140, static_cast<uint32_t>(offset)).U32(144, static_cast<uint32_t>(entries.size() + 1));
}

void PutBootromMCT(Record& block, size_t offset, const Bytes& table) {
  for (size_t i = 0; i < table.size(); ++i) block.U8(offset + i, table[i]);
  // The size is in words, rounded up: 84 bytes give 21 and 85 give 22.
  block.U32(148, static_cast<uint32_t>(offset)).U32(152, static_cast<uint32_t>((table.size() + 3) / 4));
}

Bytes RequirementList(const std::vector<Requirement>& requirements) {
  Bytes out;
  for (const auto& r : requirements) out.insert(out.end(), {r.hwvClass, r.flags, r.minimum, r.maximum});
  // The terminator is a full 4-byte entry, so an empty list still yields 4 bytes.
  out.insert(out.end(), {0xFF, 0, 0, 0});
  return out;
}

}  // namespace cfp_test
