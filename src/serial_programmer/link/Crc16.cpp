/*
 * Steps the boot link's checksum one byte at a time through a 256-entry table that is built on
 * first use and shared by later calls.
 */
#include "serial_programmer/link/Crc16.h"

#include <array>

namespace flintmark {

const uint16_t* Crc16Table() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
      t[i] = c;
    }
    return t;
  }();
  return table.data();
}

// Data may be fed in pieces by passing each result back in as crc; a length of 0 returns crc
// unchanged.
uint16_t UpdateCrc16(uint16_t crc, const uint8_t* data, size_t length) {
  const uint16_t* table = Crc16Table();
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>(table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

}  // namespace flintmark
