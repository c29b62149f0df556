#include "cfp/model/metrics/Crc32.h"

#include <bit>

#include "foundation/digest/Crc.h"

namespace QOR_CFP::Crc32 {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// a * b modulo the CRC polynomial, both in the reflected bit order in which
// 0x80000000 stands for x^0.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 0x80000000u; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

constexpr uint32_t kXPower0 = 0x80000000u;  // x^0
constexpr uint32_t kXPower8 = 0x00800000u;  // x^8

}  // namespace

uint32_t Update(uint32_t& crc, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The table routine counts in 32 bits; larger inputs go in slices.
  constexpr size_t kSlice = size_t{1} << 31;
  while (size > kSlice) {
    crc = UpdateCrc32(crc, bytes, static_cast<uint32_t>(kSlice));
    bytes += kSlice;
    size -= kSlice;
  }
  if (size != 0) crc = UpdateCrc32(crc, bytes, static_cast<uint32_t>(size));
  return crc;
}

// Running k copies of the byte through the register is affine:
//   R_k(r) = r * x^(8k) mod P  xor  F_k,   F_k = R_k(0).
// Both parts double (F_2k = F_k * x^(8k) xor F_k) and step by one byte
// (F_k+1 = one table step of F_k), so count's bits are walked from the top.
uint32_t UpdateRepeat(uint32_t& crc, uint64_t count, uint8_t byte) {
  if (count == 0) return crc;
  uint32_t shift = kXPower0;  // x^(8k) mod P
  uint32_t fill = 0;          // F_k
  for (int bit = std::bit_width(count) - 1; bit >= 0; --bit) {
    fill = MultiplyModP(fill, shift) ^ fill;
    shift = MultiplyModP(shift, shift);
    if ((count >> bit) & 1) {
      fill = UpdateCrc32(fill, &byte, 1);
      shift = MultiplyModP(shift, kXPower8);
    }
  }
  crc = MultiplyModP(crc, shift) ^ fill;
  return crc;
}

}  // namespace QOR_CFP::Crc32
