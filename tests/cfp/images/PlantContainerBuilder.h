#pragma once
// Factory image set containers built byte by byte for the set's tests: the
// records in the order given, then the checksum record (zlib's CRC-32 of the
// bytes before it, inverted), so the reader is checked against zlib.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cfp/images/factory/PlantFileImage.h"

namespace cfp_test {

struct ContainerRecord {
  uint32_t type;
  std::string data;
  uint32_t version = 0;
};

inline std::vector<uint8_t> MakePlantContainer(const std::vector<ContainerRecord>& records,
                                               uint32_t version = 0x10000) {
  std::vector<uint8_t> b;
  auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(QOR_CFP::PlantFileImage::kMagic);
  put32(version);
  for (const ContainerRecord& r : records) {
    put32(r.type);
    put32(static_cast<uint32_t>(r.data.size()) + 16);
    put32(r.version);
    b.insert(b.end(), r.data.begin(), r.data.end());
  }
  const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
  put32(6);
  put32(20);
  put32(0);
  put32(~crc);
  return b;
}

}  // namespace cfp_test
