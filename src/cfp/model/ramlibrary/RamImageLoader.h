#pragma once
// How the hardware specifics read the images of the RAM-loader library: a
// RAM image (signed loader with its metrics and load address) or, failing
// that, a signed OS image. The image classes implement it; tests inject
// their own.

#include <cstdint>
#include <memory>

namespace QOR_CFP {

class RamImageMetrics;

class RamImageLoader {
 public:
  virtual ~RamImageLoader() = default;

  // Loads the bytes as a signed RAM image: 0, or the image's error code
  // (2 for null bytes, 16 too short, metrics and signature codes). The
  // metrics and load address below describe the last image loaded.
  virtual int LoadRamImage(const uint8_t* data, uint32_t length) = 0;
  // The loaded image's metrics; never null (not set before a load).
  virtual const RamImageMetrics* GetRamImageMetrics() const = 0;
  virtual uint32_t GetLoadAddress() const = 0;

  // Loads the bytes as a signed OS image: 0 with the OS start address of its
  // metrics, or the image's error code.
  virtual int LoadOSImage(const uint8_t* data, uint32_t length, uint32_t* osStart) = 0;
};

using RamImageLoaderFactory = std::unique_ptr<RamImageLoader> (*)();

// The factory a HardwareSpecifics uses when it is given none; the image
// classes register theirs. Without one no loader exists and no RAM image can
// be loaded (HardwareSpecifics::HasRamImage is false).
void SetDefaultRamImageLoaderFactory(RamImageLoaderFactory factory);
RamImageLoaderFactory GetDefaultRamImageLoaderFactory();

}  // namespace QOR_CFP
