#pragma once
// The boot link's CRC-16: reflected CCITT polynomial 0x8408, start 0, no
// final xor; sent low byte first.

#include <cstddef>
#include <cstdint>

namespace flintmark {

const uint16_t* Crc16Table();
uint16_t UpdateCrc16(uint16_t crc, const uint8_t* data, size_t length);

}  // namespace flintmark
