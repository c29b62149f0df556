/*
 * Fills the scrambling buffer by running the CRC-16 step over the counter bytes 0 to 255,
 * repeated, starting from the seed.
 */
#include "serial_programmer/link/WriteKeystream.h"

#include "serial_programmer/link/Crc16.h"

namespace flintmark {

void BuildWriteKeystream(uint16_t seed, uint8_t out[kWriteKeystreamSize]) {
  const uint16_t* table = Crc16Table();
  uint16_t x = seed;
  for (uint32_t i = 0; i < kWriteKeystreamSize; ++i) {
    x = static_cast<uint16_t>(table[(x ^ (i & 0xFF)) & 0xFF] ^ (x >> 8));
    out[i] = static_cast<uint8_t>(x);
  }
}

}  // namespace flintmark
