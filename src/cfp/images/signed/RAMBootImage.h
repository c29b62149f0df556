#pragma once
// The RAM loader handed to a bootrom to boot: a signed image whose bytes
// are already in memory and belong to one address range.

#include <cstdint>

#include "cfp/images/signed/SignedFileImage.h"

namespace QOR_CFP {

class RAMBootImage : public SignedFileImage {
 public:
  explicit RAMBootImage(const MemoryRegion& region);
  ~RAMBootImage() override = default;

  // Copies GetDataLength bytes (set beforehand with SetDataLength) and
  // rewrites the trailer CRC: 0, 4 null source, 2 no length set, 3 no
  // data, 16 no signature trailer (the image is then invalid).
  int LoadFromBuffer(const uint8_t* source);
};

}  // namespace QOR_CFP
