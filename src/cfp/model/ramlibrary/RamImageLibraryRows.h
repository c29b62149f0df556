#pragma once
// The rows of the built-in RAM-loader library, in table order: desktop
// loaders (type 10) first, then radio-tunnel loaders (type 8), then the
// rows without an image (type 3) that only give RAM ranges.
//
// These rows are test data: the hardware ids and ranges are the published
// ones, but the images are our own signed test loaders, made at build time
// by tools/ramimage from exactly this table (image index -1: no image).
// The header is plain constexpr data so the host generator can include it.

#include <cstdint>

namespace QOR_CFP {

struct RamImageRowSpec {
  uint32_t hardwareId;
  uint32_t imageType;
  uint32_t transport;
  int image;  // index of the generated image, -1 for none
  uint32_t ramBase;
  uint32_t ramEnd;
  uint32_t iramBase;
  uint32_t iramEnd;
  uint32_t familyCode;
  uint32_t options;
};

inline constexpr uint32_t kRamImageLibraryVersion = 0x00050001u;

inline constexpr RamImageRowSpec kRamImageRowSpecs[] = {
    {0x00000505u, 10, 2, 0, 0x08000000u, 0x080FFFFFu, 0x40000000u, 0x4001FFFFu, 11, 0xF},
    {0x1C000504u, 10, 2, 1, 0x10000000u, 0x103FFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 6, 0xF},
    {0x00000505u, 8, 2, 2, 0x08000000u, 0x080FFFFFu, 0x40000000u, 0x4001FFFFu, 11, 0x3},
    {0x04000505u, 8, 2, 3, 0x08000000u, 0x080FFFFFu, 0x40000000u, 0x4001FFFFu, 11, 0x3},
    {0x1C000505u, 8, 2, 4, 0x08000000u, 0x080FFFFFu, 0x40000000u, 0x4001FFFFu, 11, 0x3},
    {0x04000905u, 8, 2, 5, 0x08000000u, 0x080FFFFFu, 0x40000000u, 0x4001FFFFu, 11, 0x3},
    {0x00000505u, 3, 0, -1, 0x08000000u, 0x080FFFFFu, 0x40000000u, 0x4001FFFFu, 11, 0x3},
    {0x97000804u, 3, 0, -1, 0x40000000u, 0x47FFFFFFu, 0x00000000u, 0x00000000u, 6, 0x0},
};

inline constexpr int kRamImageRowCount = static_cast<int>(sizeof(kRamImageRowSpecs) / sizeof(kRamImageRowSpecs[0]));

// The number of distinct generated images (highest index + 1).
constexpr int CountRamImages() {
  int count = 0;
  for (const auto& row : kRamImageRowSpecs)
    if (row.image + 1 > count) count = row.image + 1;
  return count;
}
inline constexpr int kRamImageCount = CountRamImages();

// Layout of a generated test loader.
inline constexpr uint32_t kRamImageTag = 0xD7D32D1Fu;
inline constexpr uint32_t kRamImageMetricsOffset = 64;
inline constexpr uint32_t kRamImageHwvOffset = 64;  // from the metrics start
inline constexpr uint32_t kRamImageBodyOffset = kRamImageMetricsOffset + 128;
inline constexpr uint32_t kRamImageSize = 1024;
inline constexpr uint32_t kRamImageMetricsFormat = 0x00010009u;
inline constexpr uint32_t kRamImageProtocolVersion = 0x00010008u;
inline constexpr uint32_t kRamImageCfpVersion = 0x03090077u;
inline constexpr uint32_t kRsaRecordTag = 0xD7C82D1Fu;
inline constexpr uint32_t kRsaRecordLength = 180;

}  // namespace QOR_CFP
