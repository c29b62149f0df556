// Arbitrary bytes as a bootrom image file: find its metrics, test and undo
// the halfword swap on a copy of exactly its size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cfp/model/metrics/Bootrom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t offset = 0;
  if (QOR_CFP::FindBootromMetrics(data, size, &offset) && offset < size) {
    QOR_CFP::Bootrom bootrom;
    bootrom.SetMetrics(data + offset, static_cast<uint32_t>(size - offset));
  }
  (void)QOR_CFP::IsPlainBootromImage(data, size, true);
  if (QOR_CFP::IsSwappedBootromImage(data, size, true) || size > 2045) {
    std::vector<uint8_t> copy(data, data + size);
    (void)QOR_CFP::UnswapBootromImage(copy.data(), copy.size(), size);
  }
  return 0;
}
