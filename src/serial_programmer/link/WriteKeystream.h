#pragma once
// The keystream that scrambles written blocks for a device with a scramble
// seed and no write key: x starts at the seed; for i = 0 … 4607,
// x = table[(x xor (i and 0xFF)) and 0xFF] xor (x >> 8) over the CRC-16
// table, and byte i is the low byte of x.

#include <cstdint>

namespace flintmark {

inline constexpr uint32_t kWriteKeystreamSize = 4608;

void BuildWriteKeystream(uint16_t seed, uint8_t out[kWriteKeystreamSize]);

}  // namespace flintmark
