/*
 * Serializes the header into 40 bytes of little-endian words, with the eight compatibility bytes
 * copied as they are at offset 28.
 */
#include "cfp/model/metrics/FileSystemHeader.h"

#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"

namespace QOR_CFP {

void FileSystemHeader::SetFSCodeVersion(uint32_t value) {
  fsCodeVersion_ = value;
  compat_[0] = static_cast<uint8_t>(value >> 24);
}

// valid_ stays in memory only; it has no place in the stored form.
void FileSystemHeader::Write(uint8_t out[kStoredSize]) const {
  WriteLE32(out, kMagic);
  WriteLE32(out + 4, kVersion);
  WriteLE32(out + 8, kStoredSize);
  WriteLE32(out + 12, sectorsLoaded_);
  WriteLE32(out + 16, sectorSize_);
  WriteLE32(out + 20, fsCodeVersion_);
  WriteLE32(out + 24, appFSCodeVersion_);
  std::memcpy(out + 28, compat_, 8);
  WriteLE32(out + 36, hardwareId_);
}

}  // namespace QOR_CFP
