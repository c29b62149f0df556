#pragma once
// Reads a UMP application's metrics out of the ".note.qor" section of its
// 32-bit ELF image. Nothing outside the given bytes is read: tables, names
// or notes that lie outside them leave no metrics.

#include <cstdint>

namespace QOR_CFP {

struct UMPMetrics {
  static constexpr uint32_t kMagic = 0x44AA1234;
  static constexpr uint32_t kSize = 176;
  uint8_t bytes[kSize] = {};

  uint32_t Magic() const;
  uint32_t Version() const;
  const uint8_t* AppUUID() const { return bytes + 24; }
  const uint8_t* VendorUUID() const { return bytes + 40; }
  // NUL-terminated copies of the 12-byte texts.
  void BuildDate(char out[13]) const;
  void BuildTime(char out[13]) const;
};

class ElfNoteReader {
 public:
  static constexpr uint32_t kHeaderSize = 52;
  static constexpr uint32_t kSectionHeaderSize = 40;

  // True when a metrics record was read.
  bool Parse(const uint8_t* elf, uint32_t length);
  bool GetSectionHeader(uint32_t index, uint8_t out[kSectionHeaderSize]) const;
  // First section whose name equals `name` over 10 bytes; -1 when none.
  int FindSection(const char* name) const;
  bool ReadMetricsSection(uint32_t index);
  const UMPMetrics& GetMetrics() const { return metrics_; }

 private:
  bool ReadNotes(const uint8_t* section, uint32_t size);
  uint32_t SectionCount() const;

  const uint8_t* elf_ = nullptr;
  uint32_t length_ = 0;
  uint8_t header_[kHeaderSize] = {};
  uint8_t names_[kSectionHeaderSize] = {};
  UMPMetrics metrics_;
};

}  // namespace QOR_CFP
