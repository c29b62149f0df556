#pragma once
// Radio-modem software as a module: on the package side it holds a radio
// image file, on the device side the version read from the radio.

#include <cstdint>
#include <memory>

#include "programmers/modules/DeviceModule.h"

namespace QOR_CFP {
class VandrelFileImage;
}

class VandrelModule : public DeviceModule {
 public:
  // Without a file: not valid, with an empty image.
  VandrelModule();
  ~VandrelModule() override;

  int GetType() const override { return kVandrel; }
  int GetAttribute(int) override { return 0; }
  bool IsOS() const override { return false; }
  // The name becomes the process-wide radio image name.
  void UpdateName() override;

  // The device side: the radio software version, one byte per part.
  void SetDeviceVersion(uint32_t packed);
  bool IsValid() const { return valid_; }
  const QOR_CFP::VandrelFileImage& GetImage() const { return *image_; }

 protected:
  std::unique_ptr<QOR_CFP::VandrelFileImage> image_;
};
