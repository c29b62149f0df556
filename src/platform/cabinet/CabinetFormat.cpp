/*
 * Computes the XOR checksum of a cabinet data block, keeping nothing between calls.
 */
#include "platform/cabinet/CabinetFormat.h"

namespace platform::cabinet {

uint32_t BlockChecksum(const uint8_t* data, size_t size, uint32_t seed) {
  uint32_t sum = seed;
  size_t words = size / 4;
  for (size_t i = 0; i < words; ++i, data += 4) sum ^= Le32(data);
  uint32_t tail = 0;
  // The loop leaves data at the tail, where the first byte counts highest: 01 02 03 gives
  // 0x010203.
  switch (size & 3) {
    case 3:
      tail = (static_cast<uint32_t>(data[0]) << 16) | (static_cast<uint32_t>(data[1]) << 8) | data[2];
      break;
    case 2:
      tail = (static_cast<uint32_t>(data[0]) << 8) | data[1];
      break;
    case 1:
      tail = data[0];
      break;
    default:
      break;
  }
  return sum ^ tail;
}

}  // namespace platform::cabinet
