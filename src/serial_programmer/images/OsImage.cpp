/*
 * Checks an OS image file, finds its version, hardware record and name, and writes it to the
 * device. Open must succeed first, since it fills the private copies of trailer and record that
 * the other methods read. SetThunkBlocks and Place then adjust the trailer, and Write puts it back
 * into the file's buffer before sending. The image's bytes stay at the address the file names,
 * while the base in the trailer can move below it.
 */
#include "serial_programmer/images/OsImage.h"

#include <cstdio>
#include <cstring>

#include "foundation/digest/Crc.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportDirectory.h"
#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {
constexpr const char* kBuiltInName = "QOR Corvanthessilaine for Mobitex (Intel)";
constexpr uint32_t kLongRecord = 32;
}  // namespace

// The name field runs from byte 8 to 57. The built-in text takes 41 of its 50 bytes and the
// clearing supplies the zeros after it. Of the four further ids from byte 62 on, the last three
// stay zero.
void BuiltInOsHardwareRecord(uint8_t out[kOsHardwareRecordSize]) {
  std::memset(out, 0, kOsHardwareRecordSize);
  std::memcpy(out, "WHMR", 4);
  StoreWord(out + 4, 0x01010100);
  std::memcpy(out + 8, kBuiltInName, std::strlen(kBuiltInName));
  std::memcpy(out + 58, "QRMR", 4);
  StoreWord(out + 62, 0x01010200);
}

// A trailer is recognised by its own address: base plus the offset of the trailer must equal the
// self word. With base 0x3F00000 and length 0x1000 the self word must be 0x3F00FB8. The sum is 64
// bits wide so that it cannot wrap into a false match.
bool OsImage::CheckTrailer(uint32_t length) const {
  if (length < kTrailerSize) return false;
  const uint8_t* t = bytes_->data() + length - kTrailerSize;
  return uint64_t{LoadWord(t + trailer_offsets::kBase)} + length - kTrailerSize == LoadWord(t + trailer_offsets::kSelf);
}

bool OsImage::Open(std::shared_ptr<FileBytes> bytes) {
  bytes_ = std::move(bytes);
  const uint64_t size = bytes_ ? bytes_->size() : 0;
  if (size < kTrailerSize || size > kImageFileLimit) return false;
  uint32_t length = static_cast<uint32_t>(size);
  // The plain form is tried first. Only if it fails are the last 16 bytes taken for a scramble
  // block, and the trailer must then check out in front of them.
  if (!CheckTrailer(length)) {
    if (size < kTrailerSize + kScrambleBlockSize || std::memcmp(bytes_->data() + size - 4, "SCRM", 4) != 0)
      return false;
    length -= kScrambleBlockSize;
    if (!CheckTrailer(length)) return false;
    const uint8_t* block = bytes_->data() + length;
    scrambled_ = true;
    scrambleKey_ = LoadHalf(block);
    scrambleChunk_ = LoadHalf(block + 2);
    scrambleStart_ = LoadWord(block + 4);
    scrambleEnd_ = LoadWord(block + 8);
    // A zero chunk would never advance; the region must lie in the image.
    if (scrambleChunk_ == 0 || scrambleStart_ > scrambleEnd_ || scrambleEnd_ > length) return false;
  }
  length_ = length;
  uint8_t* data = bytes_->data();
  std::memcpy(trailer_, data + length - kTrailerSize, kTrailerSize);
  fileBase_ = LoadWord(trailer_ + trailer_offsets::kBase);
  mapping_.Add(fileBase_, length_, data);

  // The last two words before the trailer give the record's length and address. The record counts
  // only if the distance from that address to the trailer equals the length; otherwise the image
  // is treated as having none. Shorter records leave the rest of the copy zero.
  const uint32_t trailerOffset = length_ - kTrailerSize;
  if (trailerOffset >= 8) {
    const uint32_t recordAddress = LoadWord(data + trailerOffset - 4);
    const uint32_t recordLength = LoadWord(data + trailerOffset - 8);
    const uint8_t* at = recordAddress != kNoAddress ? mapping_.Translate(recordAddress, 1) : nullptr;
    if (at && recordLength >= 8 && uint64_t(data + trailerOffset - at) == recordLength) {
      recordLength_ = recordLength;
      recordOffset_ = trailerOffset - recordLength;
      std::memcpy(record_, at, recordLength < kRecordSize ? recordLength : kRecordSize);
    }
  }
  if (recordLength_ > kLongRecord && LoadWord(record_ + record_offsets::kThunkBlocks) != 0) return false;
  if (recordLength_ != 0) {
    // A record ends with its length and address words, so one of 20 bytes has its length at offset
    // 12, where a longer one has the high version word. In the same way a 32-byte record has its
    // length where thunk blocks would be.
    const uint32_t high = recordLength_ > 20 ? LoadWord(record_ + record_offsets::kVersionHigh) : 0;
    version_ = MakeVersion(high, LoadWord(record_ + record_offsets::kVersionLow));
  } else if (scrambled_) {
    // The bytes of a scrambled image are not what its CRC was taken over, so the CRC stored in the
    // trailer is used.
    version_ = MakeVersion(kNoAddress, LoadWord(trailer_ + trailer_offsets::kCrc));
  } else {
    version_ = MakeVersion(kNoAddress, UpdateCrc32(0, data, length_ - kTrailerSize));
  }

  const uint32_t hardwareAddress = LoadWord(trailer_ + trailer_offsets::kHardwareRecord);
  if (hardwareAddress == kNoAddress) {
    BuiltInOsHardwareRecord(hardware_);
  } else {
    const uint8_t* record = mapping_.Translate(hardwareAddress, kOsHardwareRecordSize);
    if (!record) return false;
    std::memcpy(hardware_, record, kOsHardwareRecordSize);
  }
  return ReadName();
}

bool OsImage::ReadName() {
  ExportDirectory directory;
  const bool read = ReadExportDirectory(mapping_, LoadWord(trailer_ + trailer_offsets::kExportDirectory), &directory);
  if (read && directory.name.size() >= 4 && IsOsName(directory.name)) {
    name_ = directory.name;
    return true;
  }
  std::fputs(kSectionOverlapText, stdout);
  std::fflush(stdout);
  return false;
}

std::string OsImage::HardwareName() const {
  const char* name = reinterpret_cast<const char*>(hardware_ + 8);
  // The length is bounded because a name that fills all 50 bytes has no terminator.
  return std::string(name, strnlen(name, 50));
}

// Grows with the thunk blocks because the base moves down while the trailer stays: a 0x1000-byte
// image with two blocks takes 0x21000 bytes on the device.
uint32_t OsImage::DeviceSize() const {
  return static_cast<uint32_t>(uint64_t{LoadWord(trailer_ + trailer_offsets::kSelf)} + kTrailerSize - Base());
}

uint32_t OsImage::GetThunkBlocks() const {
  return recordLength_ > kLongRecord ? LoadWord(record_ + record_offsets::kThunkBlocks) : kNoAddress;
}

bool OsImage::SetThunkBlocks(uint32_t blocks) {
  if (blocks > kMaxThunkBlocks) return false;
  if (recordLength_ <= kLongRecord) return blocks == 0;
  uint8_t* data = bytes_->data();
  StoreWord(record_ + record_offsets::kThunkBlocks, blocks);
  StoreWord(data + recordOffset_ + record_offsets::kThunkBlocks, blocks);
  // Counted from the file's own base, not the current one, so repeated calls do not add up.
  const uint32_t base = fileBase_ - blocks * 0x10000u;
  StoreWord(trailer_ + trailer_offsets::kBase, base);
  StoreWord(data + length_ - kTrailerSize + trailer_offsets::kBase, base);
  return true;
}

// The OS is not relocated, so a placement must match the base as SetThunkBlocks left it. Only the
// trailer copy changes here; Write carries it into the image.
bool OsImage::Place(const ModulePlacement& p) {
  if (p.base != Base()) return false;
  if (p.dataAddress == kNoAddress && LoadWord(trailer_ + trailer_offsets::kDataAddress) != kNoAddress) return false;
  StoreWord(trailer_ + trailer_offsets::kNext, kNoAddress);
  return true;
}

void OsImage::AddExports(ExportRegistry& exports) {
  ExportDirectory directory;
  std::vector<ExportView> entries;
  if (ReadExportDirectory(mapping_, LoadWord(trailer_ + trailer_offsets::kExportDirectory), &directory) &&
      ReadExports(mapping_, directory, &entries))
    exports.AddExports(name_, std::span<const ExportView>(entries));
}

void OsImage::AddImports(ApiRegistry& apis) { apis.AddImports(name_, {}, nullptr, 0, mapping_); }

// Sends [from, to) in pieces of at most chunk bytes: 0x100 to 0x250 with chunk 0x100 goes as 0x100
// and then 0x50 bytes. Passing the image length as chunk sends the range whole.
bool OsImage::WriteChunks(BootLink& link, uint32_t from, uint32_t to, uint32_t chunk, LinkProgress* progress) {
  for (uint32_t at = from; at < to;) {
    const uint32_t n = to - at < chunk ? to - at : chunk;
    if (!link.WriteMemory(fileBase_ + at, n, bytes_->data() + at, progress)) return false;
    at += n;
  }
  return true;
}

bool OsImage::Write(BootLink& link, LinkProgress* progress) {
  uint8_t* data = bytes_->data();
  uint8_t* trailerInFile = data + length_ - kTrailerSize;
  std::memcpy(trailerInFile, trailer_, kTrailerSize);
  uint32_t crc = 0;
  if (scrambled_) {
    // The key applies to the writes that follow it, so it is set for the middle region alone and
    // is zero for the parts before and after.
    if (!link.SetWriteKey(0) || !WriteChunks(link, 0, scrambleStart_, length_, progress)) return false;
    if (!link.SetWriteKey(scrambleKey_) || !WriteChunks(link, scrambleStart_, scrambleEnd_, scrambleChunk_, progress))
      return false;
    if (!link.SetWriteKey(0) || !WriteChunks(link, scrambleEnd_, length_, length_, progress)) return false;
    crc = LoadWord(trailer_ + trailer_offsets::kCrc);
  } else {
    // A long record is left out of the CRC stored in the trailer. The result's CRC then continues
    // over that record and over the trailer, stored CRC included.
    const uint32_t covered = length_ - (recordLength_ > kLongRecord ? kTrailerSize + kRecordSize : kTrailerSize);
    crc = UpdateCrc32(0, data, covered);
    StoreWord(trailer_ + trailer_offsets::kCrc, crc);
    StoreWord(trailerInFile + trailer_offsets::kCrc, crc);
    if (!link.WriteMemory(fileBase_, length_, data, progress)) return false;
  }
  if (!link.SetWriteKey(0)) return false;
  if (recordLength_ > kLongRecord) crc = UpdateCrc32(crc, data + length_ - kTrailerSize - kRecordSize, kRecordSize);
  crc = UpdateCrc32(crc, trailer_, kTrailerSize);
  result_ = ModuleLoadResult{crc, Base(), DeviceSize(), true};
  return true;
}

}  // namespace flintmark
