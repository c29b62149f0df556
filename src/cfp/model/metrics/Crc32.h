#pragma once
// The standard reflected CRC-32 (polynomial 0xEDB88320, as zlib and
// Ethernet use) over a register the caller holds: start it at 0xFFFFFFFF
// and take the complement as the checksum. Both functions update the
// register and return its new value.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP::Crc32 {

constexpr uint32_t kInitial = 0xFFFFFFFFu;

// Adds `size` bytes.
uint32_t Update(uint32_t& crc, const void* data, size_t size);

// Adds `count` copies of `byte` (erased flash is 0xFF) in time that grows
// with the number of bits of `count`, not with `count`.
uint32_t UpdateRepeat(uint32_t& crc, uint64_t count, uint8_t byte);

}  // namespace QOR_CFP::Crc32
