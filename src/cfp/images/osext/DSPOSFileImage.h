#pragma once
// The DSP OS image as it lies in flash from its start address: magic,
// start and end at offsets 12 to 23, the DSP OS metrics block at
// end - start, the kernel metrics at the address the metrics name, and the
// signature trailer at the end of the file.

#include <cstdint>

#include "cfp/images/signed/SignedFileImage.h"
#include "cfp/model/metrics/DSPOS.h"

namespace QOR_CFP {

class DSPOSFileImage : public SignedFileImage {
 public:
  static constexpr uint32_t kMagic = 0xD7582D1F;
  static constexpr uint32_t kMinimumFileSize = 1024;

  DSPOSFileImage() = default;
  ~DSPOSFileImage() override = default;

  // Reads the header and the metrics of `bytes` (the image's own data when
  // null), which hold the image's data length.
  int Parse(const uint8_t* bytes);
  using SignedFileImage::LoadFile;
  int LoadFile(const char* fileName) override;
  int LoadFromMemory(const uint8_t* bytes, uint32_t length) override;
  int SetRegionsFromMap(const MemoryMap& map) override;
  const DSPOS& GetMetrics() const { return metrics_; }
  // end - start of the image last parsed; 0xFFFFFFFF before.
  uint32_t GetSize() const { return size_; }
  void Dump(Notifier* notifier, int level);

 private:
  uint32_t size_ = 0xFFFFFFFF;
  DSPOS metrics_;
};

}  // namespace QOR_CFP
