#pragma once
// Builds OS image files: the OS bytes as they lie at their base, with an
// export directory naming the OS, an optional 78-byte hardware record, an
// optional module record (36, 24 or 20 bytes) and the 72-byte trailer
// whose last word is base + length − 72; optionally followed by the
// 16-byte "SCRM" block of the scrambled variant.

#include <cstdint>
#include <string>
#include <vector>

namespace flintmark_test {

class OsImageBuilder {
 public:
  struct Export {
    std::string name;
    uint32_t address = 0;
  };

  uint32_t base = 0x3F80000;
  uint32_t length = 0x10000;  // L: the image without the "SCRM" block
  std::string name = "OS.EXE";
  bool namePastImage = false;  // the directory's name pointer leaves the image
  std::vector<Export> exports = {{"QorAlloc", 0x3F80100}, {"QorFree", 0x3F80104}};
  uint32_t recordLength = 36;  // 0: none
  uint32_t versionLow = 0x000D001F;
  uint32_t versionHigh = 0x00020000;
  uint32_t thunkField = 0;
  bool withHardwareRecord = false;
  uint32_t hardwareId = 0x01010100;
  std::string hardwareName = "Test handheld";
  uint32_t furtherIds[4] = {0, 0, 0, 0};
  // Trailer words.
  uint32_t dataAddress = 0x1000;
  uint32_t ramBytes = 0x800;
  uint32_t fixedRamStart = 0x100000;
  uint32_t fixedRamSize = 0x40000;
  uint32_t crc = 0xC0C0C0C0;
  int32_t selfDelta = 0;  // added to the trailer's last word
  // Scrambled variant.
  bool scrambled = false;
  uint16_t scrambleKey = 0x5A5A;
  uint16_t scrambleChunk = 0x100;
  uint32_t scrambleStart = 0x1000;
  uint32_t scrambleEnd = 0x2000;

  std::vector<uint8_t> Build() const;
  // Offsets inside the image of what Build placed.
  static constexpr uint32_t kExportDirectoryOffset = 0x100;
  static constexpr uint32_t kHardwareRecordOffset = 0x400;
};

}  // namespace flintmark_test
