#pragma once
// Converts between device addresses and positions in image data. Metrics
// parsers call Unmap on every device address they read, so Unmap gives the
// position of a device address inside the image bytes.

#include <cstdint>

namespace QOR_CFP {

class Mapping {
 public:
  virtual uint32_t Map(uint32_t value) const = 0;
  virtual uint32_t Unmap(uint32_t value) const = 0;
  virtual ~Mapping() = default;
  virtual uint32_t Translate(uint32_t value) const { return Map(value); }
};

}  // namespace QOR_CFP
