#pragma once
// Little-endian byte builders for the records the device model reads:
// metrics records (OS, kernel, application, DSP OS, RAM image), bootrom
// metrics blocks and memory configuration tables. Each starts from a
// plausible record of the given version and lets a test set any field by
// offset. CRCs come from zlib, not from the code under test.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cfp_test {

using Bytes = std::vector<uint8_t>;

// A growable record; writes past the end extend it with zeros.
class Record {
 public:
  explicit Record(size_t size = 0) : bytes_(size, 0) {}
  Record& U8(size_t offset, uint8_t value);
  Record& U16(size_t offset, uint16_t value);
  Record& U32(size_t offset, uint32_t value);
  // At most `field` bytes of text, NUL-padded.
  Record& Text(size_t offset, const std::string& text, size_t field);
  Record& Append(const Bytes& bytes);
  Record& Resize(size_t size);
  uint32_t Word(size_t offset) const;
  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  const Bytes& bytes() const { return bytes_; }
  operator const Bytes&() const { return bytes_; }

 private:
  Bytes bytes_;
};

// zlib's CRC-32 of the bytes.
uint32_t ZlibCrc32(const uint8_t* data, size_t size);

// A memory configuration table: magic, version, entries in order, then (by
// default) the CRC entry over everything before it and the end marker.
class MctBuilder {
 public:
  explicit MctBuilder(uint32_t version = 0x00010000) : version_(version) {}
  // An entry of 4 + 4 * words bytes: type, length, bytes 2 and 3, words.
  MctBuilder& Entry(uint8_t type, uint8_t byte2, uint8_t byte3, const std::vector<uint32_t>& words);
  // Any bytes as an entry (lengths that do not fit the type, length 0, ...).
  MctBuilder& Raw(const Bytes& bytes);
  MctBuilder& FlashChip(uint8_t chip, uint8_t sub, uint32_t start, uint32_t end);
  MctBuilder& Password(uint32_t address);
  MctBuilder& FSDynamic(uint32_t phys, uint32_t end, uint32_t virt);
  MctBuilder& OSDynamic(uint32_t start);
  MctBuilder& OSNV(uint32_t phys, uint32_t start, uint32_t end, uint32_t virt);
  MctBuilder& HWV(uint8_t hwvClass, uint8_t value);
  MctBuilder& End();  // an end marker here, before the CRC
  Bytes Build(bool withCrc = true, bool withEnd = true) const;
  Bytes BuildWithCrc(uint32_t crc) const;  // a chosen (wrong) CRC word

 private:
  uint32_t version_;
  Bytes entries_;
};

// The built-in 8 MB and 4 MB default tables, byte for byte.
Bytes Default8MBTable();
Bytes Default4MBTable();

// OS metrics of a version: length word 460 (128 for 0x10000, which has no
// length word), start 0x01010000, end 0x01100000, hardware id, a blank
// hardware name, build texts, bands 0xFFFF, IRAM none, FS code version -1.
Record OsMetrics(uint32_t version, uint32_t hardwareId = 0x00000505);
// Kernel metrics (124 bytes).
Record KernelMetrics(uint32_t version, uint32_t hardwareId);
// Application metrics of a version, 112 bytes, record length 112.
Record AppMetrics(uint32_t version);
// DSP OS metrics, 44 bytes.
Record DspOsMetrics(uint32_t version);
// RAM image metrics, 128 bytes.
Record RamImageMetricsRecord(uint32_t format);

// Bootrom metrics block of `size` bytes (length word = size): version,
// bootrom version 0x04000000 (4.0.0.0), hardware id, texts, security on,
// bands mask 0xFFFF, drivers 1.
Record BootromMetrics(uint32_t version, uint32_t hardwareId, size_t size = 180);
// Puts an HWV device list (class, value pairs, then 0xFF 0x00) at `offset`
// and points words 140/144 at it.
void PutBootromHWV(Record& block, size_t offset, const std::vector<std::pair<uint8_t, uint8_t>>& entries);
// Puts a table at `offset` and points words 148/152 at it (size in words).
void PutBootromMCT(Record& block, size_t offset, const Bytes& table);

// A 4-byte HWV requirement list ending with class 0xFF.
struct Requirement {
  uint8_t hwvClass, flags, minimum, maximum;
};
Bytes RequirementList(const std::vector<Requirement>& requirements);

}  // namespace cfp_test
