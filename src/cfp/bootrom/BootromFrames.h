#pragma once
// Frames of the bootrom protocol. A request is {CRC-32 of the rest, total
// length, 16-bit sequence, 16-bit command, payload}; a reply adds a response
// word and a status word after the command. All words little-endian. The
// ping is not a frame: the two bytes 06 06.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP::Bootrom {

enum Command : uint16_t {
  kCmdReadMetrics = 0xF001,
  kCmdExit = 0xF002,
  kCmdFreshnessSeal = 0xF003,
  kCmdWriteRam = 0xF004,
  kCmdExecuteRam = 0xF005,
  kCmdPassword = 0xF006,
  kCmdChangeBps = 0xF007,
  kCmdDeviceNuke = 0xF008,
  kCmdWriteRamSetup = 0xF009,
  kCmdWriteRamVerify = 0xF00A,
};

// The reply code of a request code (the ping's is 0xFF00).
constexpr uint16_t ReplyCode(uint16_t request) { return static_cast<uint16_t>(0xFF00 | (request & 0xFF)); }
inline constexpr uint16_t kReplyPing = 0xFF00;

enum Response : uint32_t {
  kAck = 6,
  kNak = 21,
  kPasswordRequired = 511,
};

enum Status : uint32_t {
  kStatusOk = 0x80000000u,
  kStatusUnknownCommand = 0x80000001u,
  kStatusBadCrc = 0x80000002u,
  kStatusBadPacket = 0x80000003u,
  kStatusBadLength = 0x80000004u,
  kStatusBadAddress = 0x80000005u,
  kStatusBadBps = 0x80000006u,
  kStatusMissingSetup = 0x80000007u,
  kStatusMissingVerify = 0x80000008u,
  kStatusOutsideRange = 0x80000009u,
  kStatusInvalidRamImage = 0x8000000Au,
  kStatusNotSupported = 0x8000000Bu,
};

inline constexpr size_t kRequestHeaderSize = 12;
inline constexpr size_t kReplyHeaderSize = 20;
inline constexpr size_t kMaxWriteRamBytes = 256;
// The reply buffer of one command exchange.
inline constexpr int kReplyBufferSize = 1036;
inline constexpr uint8_t kPing[2] = {0x06, 0x06};

// Builds a request in `frame` (zeroed first): its length, or 0 when the
// capacity cannot hold it.
size_t BuildRequest(uint8_t* frame, size_t capacity, uint16_t sequence, uint16_t command, const uint8_t* payload,
                    size_t payloadLength);
// Builds a reply the same way (for the device side and tests).
size_t BuildReply(uint8_t* frame, size_t capacity, uint16_t sequence, uint16_t code, uint32_t response,
                  uint32_t status, const uint8_t* data, size_t dataLength);

// CRC-32 of frame bytes 4 to length-1.
uint32_t FrameCrc(const uint8_t* frame, size_t length);

enum class FrameCheck { kGood, kTooShort, kBadLength, kBadCrc };

// A received reply: good when at least the 20-byte reply header came, the
// received length equals the length field and the CRC matches.
struct Reply {
  uint32_t length = 0;
  uint16_t sequence = 0;
  uint16_t code = 0;
  uint32_t response = 0;
  uint32_t status = 0;
  const uint8_t* data = nullptr;  // after the header
  size_t dataLength = 0;
};
FrameCheck ParseReply(const uint8_t* bytes, size_t received, Reply* reply);

// A request as the device sees it: good when the 12-byte header came, the
// received length equals the length field and the CRC matches.
struct Request {
  uint32_t length = 0;
  uint16_t sequence = 0;
  uint16_t command = 0;
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
};
FrameCheck ParseRequest(const uint8_t* bytes, size_t received, Request* request);

// Printed names ("CMD_READ_METRICS", "ACK", "OK" ...); null when unknown.
const char* CommandName(uint16_t code);
const char* ResponseName(uint32_t response);
const char* StatusName(uint32_t status);

}  // namespace QOR_CFP::Bootrom
