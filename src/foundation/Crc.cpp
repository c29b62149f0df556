/*
 * Computes bit-reflected 64-bit and 32-bit CRCs with one table lookup per byte, from tables built
 * at compile time. The Update functions carry the raw register, so data can be fed in pieces by
 * passing each result into the next call; the Calc functions handle one whole buffer.
 */
#include "foundation/Crc.h"

#include <array>

namespace {

constexpr uint64_t kCrc64Reflected = 0xC96C5795D7870F42ULL;
constexpr uint32_t kCrc32Reflected = 0xEDB88320U;

template <typename T>
constexpr std::array<T, 256> MakeReflectedTable(T polynomial) {
  std::array<T, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    T value = n;
    // Example: 0x80 shifts down to 1 in seven steps and the eighth gives the polynomial itself.
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
    table[n] = value;
  }
  return table;
}

constexpr auto kCrc64Table = MakeReflectedTable<uint64_t>(kCrc64Reflected);
constexpr auto kCrc32Table = MakeReflectedTable<uint32_t>(kCrc32Reflected);

}  // namespace

uint64_t UpdateCrc64(uint64_t value, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i)
    value = kCrc64Table[(value ^ bytes[i]) & 0xFF] ^ (value >> 8);
  return value;
}

// The final inversion means a result cannot be passed on as a running value.
uint64_t CalcCrc64(const void* data, uint32_t length) {
  return ~UpdateCrc64(~0ULL, data, length);
}

uint64_t CalcCrc64Plain(const void* data, uint32_t length) {
  return UpdateCrc64(0, data, length);
}

// Any inversion before or after is left to the caller.
uint32_t UpdateCrc32(uint32_t value, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i)
    value = kCrc32Table[(value ^ bytes[i]) & 0xFF] ^ (value >> 8);
  return value;
}
