#pragma once
// Fixtures of the hardware tests: a RAM-image loader that reads only the
// RAM image header and metrics (no signature check), RAM images made in the
// test, and gzip through zlib.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cfp/model/ramlibrary/RamImageLoader.h"
#include "cfp/model/metrics/RamImageMetrics.h"

namespace cfp_test {

// Reads a RAM image as its header gives it: tag 0xD7D32D1F at 4, load
// address at 8, metrics address at 12. An "OS image" here is the text
// "TESTOS" followed by its start word.
class HeaderRamImageLoader : public QOR_CFP::RamImageLoader {
 public:
  int LoadRamImage(const uint8_t* data, uint32_t length) override;
  const QOR_CFP::RamImageMetrics* GetRamImageMetrics() const override { return &metrics_; }
  uint32_t GetLoadAddress() const override { return loadAddress_; }
  int LoadOSImage(const uint8_t* data, uint32_t length, uint32_t* osStart) override;

 private:
  QOR_CFP::RamImageMetrics metrics_;
  uint32_t loadAddress_ = 0;
};

std::unique_ptr<QOR_CFP::RamImageLoader> MakeHeaderLoader();

struct RamImageSpec {
  uint32_t format = 0x10009;
  uint32_t type = 10;
  uint32_t loadAddress = 0x08000000;
  uint32_t ramSize = 0x100000;
  uint32_t protocol = 0x10008;
  uint32_t authType = 0;
  uint32_t flags = 0;
};

// A 1 KiB RAM image with metrics at offset 64 (unsigned).
std::vector<uint8_t> MakeRamImage(const RamImageSpec& spec);
// An OS image as the header loader reads it.
std::vector<uint8_t> MakeOSImage(uint32_t start);

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data);
// zlib's inflate of a gzip stream; empty on any failure.
std::vector<uint8_t> Gunzip(const uint8_t* data, size_t length);

// The stored form of a table image: gzip bytes, then their length word.
struct PackedImage {
  std::vector<uint8_t> bytes;
  uint32_t length;  // of the gzip stream alone
};
PackedImage Pack(const std::vector<uint8_t>& data);

}  // namespace cfp_test
