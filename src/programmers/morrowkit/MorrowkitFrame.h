#pragma once
// The frame every command and reply travels in: a 4-byte header (command,
// sub-command, little-endian payload length), the payload and, on the
// serial line, a 4-byte check value.

#include <cstddef>
#include <cstdint>

struct MorrowkitFrameHeader {
  uint8_t command = 0;
  uint8_t subCommand = 0;
  uint16_t length = 0;
};

namespace morrowkit {

void EncodeHeader(const MorrowkitFrameHeader& header, uint8_t out[4]);
MorrowkitFrameHeader DecodeHeader(const uint8_t bytes[4]);

// The serial check value: reflected CRC-32 from all ones, without the final
// inversion, over the header and then the payload.
uint32_t CheckValue(uint32_t running, const uint8_t* bytes, size_t length);
inline constexpr uint32_t kCheckValueStart = 0xFFFFFFFFu;
uint32_t FrameCheckValue(const uint8_t header[4], const uint8_t* payload, size_t length);

// The library result of a device reply code.
int MapReply(uint8_t code);

inline void PutBig16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}
inline void PutBig32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}
inline uint16_t GetBig16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }
inline uint32_t GetBig32(const uint8_t* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

}  // namespace morrowkit
