/*
 * Ties a signed image to one region when it is built, then copies bytes into storage whose length
 * was set beforehand and mends the trailer CRC, without locating the signature records.
 */
#include "cfp/images/signed/RAMBootImage.h"

#include <cstring>

#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

RAMBootImage::RAMBootImage(const MemoryRegion& region) {
  FileImage::SetRegionCount(1);
  FileImage::SetRegion(0, region);
}

int RAMBootImage::LoadFromBuffer(const uint8_t* source) {
  if (source == nullptr) return kBadArgument;
  if (GetDataLength() == 0) return kFailed;
  if (GetData() == nullptr) return kOutOfMemory;
  std::memcpy(GetData(), source, GetDataLength());
  return FixTrailerCrc();
}

}  // namespace QOR_CFP
