/*
 * Reads and writes NV data behind a 16-byte header. Both load paths require the magic, a supported
 * format version and a total length that matches the header exactly before they take the data.
 * Only the data is kept in the image; the data version lives in dataVersion_, and SaveFile builds
 * a new header from both. SetRegionsFromMap uses the data length, so it belongs after loading.
 */
#include "cfp/images/small/QCNVFileImage.h"

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

int QCNVFileImage::LoadFile(const char* fileName) {
  SetValid(false);
  if (fileName == nullptr) return kBadArgument;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return kOpenFailed;
  SetSourceName(fileName);
  uint8_t header[kHeaderSize];
  // From here on failures are gathered in result instead of returned, so that the file is closed
  // on each path.
  int result = kOk;
  if (std::fread(header, 1, kHeaderSize, file) != kHeaderSize) result = kTruncatedInput;
  else if (ReadLE32(header) != kMagic) result = kFormatError;
  else if (ReadLE32(header + 4) >= 0x20000) result = kUnsupportedLayout;
  long size = -1;
  if (result == kOk) {
    // The size must be the header's data length plus 16: 0x100 data bytes need a file of 0x110.
    // The sum is 64-bit, so a length near 4 GiB cannot wrap into a match.
    if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) < 0) result = kSeekFailed;
    else if (static_cast<uint64_t>(size) != uint64_t{ReadLE32(header + 8)} + kHeaderSize) result = kFormatError;
  }
  if (result == kOk) {
    // The version is taken once the header has passed, but before the data is read; if that read
    // fails, the new version stays in an invalid image.
    dataVersion_ = ReadLE32(header + 12);
    result = LoadFromFile(file, true, kHeaderSize);
  }
  std::fclose(file);
  if (result != kOk) SetValid(false);
  return result;
}

int QCNVFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  SetValid(false);
  if (bytes == nullptr) return kFailed;
  if (length < kHeaderSize || ReadLE32(bytes) != kMagic) return kFormatError;
  // The upper half may be 0 or 1, the same limit as in LoadFile: 0x1FFFF passes and 0x20000 does
  // not.
  if ((ReadLE32(bytes + 4) >> 16) > 1) return kUnsupportedLayout;
  const uint32_t dataLength = ReadLE32(bytes + 8);
  if (uint64_t{length} != uint64_t{dataLength} + kHeaderSize) return kFormatError;
  dataVersion_ = ReadLE32(bytes + 12);
  SetSourceName("memory");
  if (int result = SetDataLength(dataLength); result != kOk) return result;
  CopyIn(bytes + kHeaderSize, dataLength);
  SetValid(true);
  return kOk;
}

int QCNVFileImage::SaveFile(const char* fileName) {
  if (!IsValid()) return kFailed;
  if (fileName == nullptr) return kBadArgument;
  platform::AtomicFileWriter writer(fileName);
  if (writer.file() == nullptr) return kOpenFailed;
  uint8_t header[kHeaderSize];
  WriteLE32(header, kMagic);
  // The header gets this class's own format version, even if the loaded one differed.
  WriteLE32(header + 4, kFormatVersion);
  WriteLE32(header + 8, GetDataLength());
  WriteLE32(header + 12, dataVersion_);
  if (std::fwrite(header, 1, kHeaderSize, writer.file()) != kHeaderSize) return kShortWrite;
  if (int result = SaveToFile(writer.file()); result != kOk) return result;
  // Commit is reached only after header and data are both written; each earlier return leaves the
  // writer uncommitted.
  return writer.Commit() ? kOk : kShortWrite;
}

int QCNVFileImage::SetRegionsFromMap(const MemoryMap& map) {
  MemoryRegion region;
  if (map.GetQCNVRegion(region) != kOk) return kFailed;
  if (region.GetLengthBytes(map) < GetDataLength()) return kImageLargerThanRegion;
  region.SetLengthBytes(GetDataLength(), map);
  // The region calls may change the validity, so the earlier state is saved and restored only if
  // both succeed.
  const bool valid = IsValid();
  int result = SetRegionCount(1);
  if (result == kOk) result = SetRegion(0, region);
  SetValid(valid && result == kOk);
  return IsRegionValid(0) && IsValid() ? kOk : kNothingToDo;
}

void QCNVFileImage::Print(Notifier* notifier, int /*verbosity*/) const {
  if (!IsValid() || notifier == nullptr) return;
  notifier->Print("Qualcomm NV:\n");
  // One byte per part, highest first: 0x01020304 prints as 1.2.3.4.
  notifier->Print("    Data Version:      %d.%d.%d.%d\n", static_cast<int>(dataVersion_ >> 24),
                  static_cast<int>((dataVersion_ >> 16) & 0xFF), static_cast<int>((dataVersion_ >> 8) & 0xFF),
                  static_cast<int>(dataVersion_ & 0xFF));
  notifier->Print("    Data Length:       0x%X\n", GetDataLength());
  notifier->Print("\n");
}

}  // namespace QOR_CFP
