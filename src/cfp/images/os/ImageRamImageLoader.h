#pragma once
// The RAM-image loader of the hardware specifics over the image classes:
// RAM images through RamImageFileImage, OS images through OSFileImage. It is
// the default loader of every program that links the cfp library.

#include <memory>

#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/os/RamImageFileImage.h"
#include "cfp/model/ramlibrary/RamImageLoader.h"

namespace QOR_CFP {

class ImageRamImageLoader : public RamImageLoader {
 public:
  int LoadRamImage(const uint8_t* data, uint32_t length) override { return ram_.LoadFromMemory(data, length); }
  const RamImageMetrics* GetRamImageMetrics() const override { return &ram_.GetMetrics(); }
  uint32_t GetLoadAddress() const override { return ram_.GetLoadAddress(); }
  int LoadOSImage(const uint8_t* data, uint32_t length, uint32_t* osStart) override;

  static std::unique_ptr<RamImageLoader> Create();

 private:
  RamImageFileImage ram_;
  OSFileImage os_;
};

}  // namespace QOR_CFP
