/*
 * Assembles one OS image from the builder's fields and returns its bytes. Build starts from a
 * zeroed buffer and places an export directory, an optional hardware record, an optional version
 * record and a 72-byte trailer by offset; pointers to these parts are stored as the offset plus
 * base. Version record and trailer are measured back from length, so the optional scramble block
 * is appended last, outside that length.
 */
#include "serial_programmer/support/OsImageBuilder.h"

#include <cstring>

namespace flintmark_test {

namespace {
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
}
}  // namespace

std::vector<uint8_t> OsImageBuilder::Build() const {
  std::vector<uint8_t> img(length, 0);
  // The leading bytes repeat 3, 10, 17 and so on modulo 256, unlike the zero fill behind them.
  for (size_t i = 0; i < kExportDirectoryOffset; ++i) img[i] = static_cast<uint8_t>(i * 7 + 3);
  // Export directory: functions, names, ordinals, texts.
  const uint32_t dir = kExportDirectoryOffset;
  const uint32_t functions = dir + 40;
  const uint32_t names = functions + 4 * static_cast<uint32_t>(exports.size());
  const uint32_t ordinals = names + 4 * static_cast<uint32_t>(exports.size());
  uint32_t text = ordinals + 2 * static_cast<uint32_t>(exports.size());
  // The past-image case points 0x100 bytes beyond the end, yet the name is still written at text,
  // so the rest of the layout does not move.
  Put32(img, dir + 12, namePastImage ? base + length + 0x100 : base + text);
  PutText(img, text, name);
  text += static_cast<uint32_t>(name.size()) + 1;
  Put32(img, dir + 16, 1);
  Put32(img, dir + 20, static_cast<uint32_t>(exports.size()));
  Put32(img, dir + 24, static_cast<uint32_t>(exports.size()));
  Put32(img, dir + 28, base + functions);
  Put32(img, dir + 32, base + names);
  Put32(img, dir + 36, base + ordinals);
  for (size_t i = 0; i < exports.size(); ++i) {
    Put32(img, functions + 4 * i, exports[i].address);
    Put32(img, names + 4 * i, base + text);
    Put16(img, ordinals + 2 * i, static_cast<uint32_t>(i));
    PutText(img, text, exports[i].name);
    text += static_cast<uint32_t>(exports[i].name.size()) + 1;
  }
  const uint32_t directorySize = text - dir;
  if (withHardwareRecord) {
    const uint32_t h = kHardwareRecordOffset;
    std::memcpy(img.data() + h, "WHMR", 4);
    Put32(img, h + 4, hardwareId);
    // Copies at most 49 bytes, h + 8 to h + 56, without a terminator, which keeps a long name off
    // the tag at h + 58.
    std::memcpy(img.data() + h + 8, hardwareName.c_str(), hardwareName.size() < 49 ? hardwareName.size() : 49);
    std::memcpy(img.data() + h + 58, "QRMR", 4);
    for (int i = 0; i < 4; ++i) Put32(img, h + 62 + 4 * i, furtherIds[i]);
  }
  const uint32_t t = length - 72;
  if (recordLength != 0) {
    const uint32_t r = t - recordLength;
    // The last two words are always the length and the record's address.
    if (recordLength > 8) Put32(img, r + 8, versionLow);
    // The guards keep fields off the closing words: in a 20-byte record r + 12 is already the
    // length word, and in a 32-byte one r + 24 is.
    if (recordLength > 20) Put32(img, r + 12, versionHigh);
    if (recordLength > 32) Put32(img, r + 24, thunkField);
    Put32(img, t - 8, recordLength);
    Put32(img, t - 4, base + r);
  }
  Put32(img, t + 0, 0xFFFFFFFF);
  Put32(img, t + 4, dataAddress);
  Put32(img, t + 8, ramBytes);
  Put32(img, t + 12, fixedRamStart);
  Put32(img, t + 16, fixedRamSize);
  Put32(img, t + 20, crc);
  Put32(img, t + 24, base);
  Put32(img, t + 36, withHardwareRecord ? base + kHardwareRecordOffset : 0xFFFFFFFF);
  Put32(img, t + 40, 0xFFFFFFFF);
  Put32(img, t + 44, base + dir);
  Put32(img, t + 48, directorySize);
  Put32(img, t + 52, 0xFFFFFFFF);
  Put32(img, t + 64, base + 0x200);
  // With selfDelta at 0 this is the trailer's own address; another value shifts it.
  Put32(img, t + 68, static_cast<uint32_t>(base + t + selfDelta));
  // Only the 16-byte block is added: the bytes before it are not altered, and the result is length
  // + 16 bytes long.
  if (scrambled) {
    std::vector<uint8_t> block(16, 0);
    Put16(block, 0, scrambleKey);
    Put16(block, 2, scrambleChunk);
    Put32(block, 4, scrambleStart);
    Put32(block, 8, scrambleEnd);
    std::memcpy(block.data() + 12, "SCRM", 4);
    img.insert(img.end(), block.begin(), block.end());
  }
  return img;
}

}  // namespace flintmark_test
