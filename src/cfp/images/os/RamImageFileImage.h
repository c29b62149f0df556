#pragma once
// A signed RAM image: the RAM loader the engine uploads to the bootrom,
// with its load address and its metrics block.

#include <cstdint>

#include "cfp/images/signed/SignedFileImage.h"
#include "cfp/model/metrics/RamImageMetrics.h"

namespace QOR_CFP {

class RamImageFileImage : public SignedFileImage {
 public:
  static constexpr uint32_t kTag = 0xD7D32D1F;
  static constexpr uint32_t kMinimumLength = 560;

  int LoadFromMemory(const uint8_t* bytes, uint32_t length) override;
  using SignedFileImage::LoadFile;
  int LoadFile(const char* fileName) override;
  // Parses the header of `bytes`, or of the own data when null.
  virtual int ParseHeader(const uint8_t* bytes, uint32_t length);

  uint32_t GetLoadAddress() const { return loadAddress_; }
  const RamImageMetrics& GetMetrics() const { return metrics_; }
  void Print(Notifier* notifier, int verbosity);

 private:
  RamImageMetrics metrics_;
  uint32_t metricsOffset_ = 0xFFFFFFFFu;
  uint32_t loadAddress_ = 0xFFFFFFFFu;
};

}  // namespace QOR_CFP
