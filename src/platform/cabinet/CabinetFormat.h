#pragma once
// The on-disk layout of a Microsoft Cabinet file, shared by the writer and
// the reader: all integers little-endian.

#include <cstddef>
#include <cstdint>

namespace platform::cabinet {

inline constexpr uint32_t kHeaderSize = 36;
inline constexpr uint32_t kFolderEntrySize = 8;
inline constexpr uint32_t kFileEntrySize = 16;  // before the name
inline constexpr uint32_t kDataHeaderSize = 8;
inline constexpr uint32_t kMaxBlockInput = 32768;
inline constexpr uint16_t kFlagPrevious = 0x0001;
inline constexpr uint16_t kFlagNext = 0x0002;
inline constexpr uint16_t kFlagReserve = 0x0004;
inline constexpr uint8_t kVersionMinor = 3;
inline constexpr uint8_t kVersionMajor = 1;

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The XOR of the bytes as little-endian 32-bit words; a tail of three, two
// or one bytes counts as b0<<16|b1<<8|b2, b0<<8|b1 or b0.
uint32_t BlockChecksum(const uint8_t* data, size_t size, uint32_t seed);

// The checksum a data block carries: its stored bytes, then its two sizes.
inline uint32_t DataBlockChecksum(const uint8_t* stored, uint16_t storedSize, uint16_t inputSize) {
  return BlockChecksum(stored, storedSize, 0) ^ (static_cast<uint32_t>(storedSize) | (static_cast<uint32_t>(inputSize) << 16));
}

}  // namespace platform::cabinet
