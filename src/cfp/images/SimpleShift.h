#pragma once
// The address mapping of one image: a constant shift between device
// addresses and positions in the image data (modulo 2^32). Map adds it,
// Unmap subtracts it, so with the shift "device start − data offset of the
// start" Unmap turns a device address into a data offset.

#include <cstdint>

#include "cfp/model/memory/Mapping.h"

namespace QOR_CFP {

class SimpleShift : public Mapping {
 public:
  explicit SimpleShift(uint32_t shift = 0) : shift_(shift) {}
  uint32_t Map(uint32_t value) const override { return value + shift_; }
  uint32_t Unmap(uint32_t value) const override { return value - shift_; }
  void SetShift(uint32_t shift) { shift_ = shift; }
  uint32_t GetShift() const { return shift_; }

 private:
  uint32_t shift_;
};

}  // namespace QOR_CFP
