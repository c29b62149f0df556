/*
 * Builds and checks framed requests and replies in little-endian order. Both kinds start with a
 * CRC at offset 0, the total length at 4, a sequence number at 8 and a command or code at 10; a
 * reply adds a response at 12 and a status at 16. The builders write the CRC last because it
 * covers everything after itself. The parsers share one check and fill their result only when it
 * passes. Lookup functions turn the numeric codes into text.
 */
#include "cfp/bootrom/BootromFrames.h"

#include <cstring>

#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/metrics/LittleEndian.h"

namespace QOR_CFP::Bootrom {

namespace {

void WriteLE16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void Seal(uint8_t* frame, size_t length) { WriteLE32(frame, FrameCrc(frame, length)); }

// The size test comes first so that the header reads stay inside the buffer. The length field must
// equal the received size exactly, so missing or extra bytes give kBadLength before a CRC is
// computed.
FrameCheck Check(const uint8_t* bytes, size_t received, size_t header) {
  if (bytes == nullptr || received < header) return FrameCheck::kTooShort;
  if (ReadLE32(bytes + 4) != received) return FrameCheck::kBadLength;
  if (ReadLE32(bytes) != FrameCrc(bytes, received)) return FrameCheck::kBadCrc;
  return FrameCheck::kGood;
}

}  // namespace

uint32_t FrameCrc(const uint8_t* frame, size_t length) {
  uint32_t crc = Crc32::kInitial;
  // Skips the 4 bytes of the CRC field, so the result does not depend on what they hold: for a
  // 20-byte frame, 16 bytes are covered.
  if (length > 4) Crc32::Update(crc, frame + 4, length - 4);
  return ~crc;
}

size_t BuildRequest(uint8_t* frame, size_t capacity, uint16_t sequence, uint16_t command, const uint8_t* payload,
                    size_t payloadLength) {
  const size_t length = kRequestHeaderSize + payloadLength;
  // A return of 0 means that nothing was written. A null payload is accepted only with a length of
  // zero.
  if (frame == nullptr || length > capacity || (payloadLength != 0 && payload == nullptr)) return 0;
  // Cleared first, so header bytes that no write below reaches are zero and the CRC is repeatable.
  std::memset(frame, 0, length);
  WriteLE32(frame + 4, static_cast<uint32_t>(length));
  WriteLE16(frame + 8, sequence);
  WriteLE16(frame + 10, command);
  if (payloadLength != 0) std::memcpy(frame + kRequestHeaderSize, payload, payloadLength);
  Seal(frame, length);
  return length;
}

size_t BuildReply(uint8_t* frame, size_t capacity, uint16_t sequence, uint16_t code, uint32_t response,
                  uint32_t status, const uint8_t* data, size_t dataLength) {
  const size_t length = kReplyHeaderSize + dataLength;
  if (frame == nullptr || length > capacity || (dataLength != 0 && data == nullptr)) return 0;
  std::memset(frame, 0, length);
  WriteLE32(frame + 4, static_cast<uint32_t>(length));
  WriteLE16(frame + 8, sequence);
  WriteLE16(frame + 10, code);
  WriteLE32(frame + 12, response);
  WriteLE32(frame + 16, status);
  if (dataLength != 0) std::memcpy(frame + kReplyHeaderSize, data, dataLength);
  Seal(frame, length);
  return length;
}

FrameCheck ParseReply(const uint8_t* bytes, size_t received, Reply* reply) {
  FrameCheck check = Check(bytes, received, kReplyHeaderSize);
  if (check != FrameCheck::kGood) return check;
  reply->length = ReadLE32(bytes + 4);
  reply->sequence = ReadLE16(bytes + 8);
  reply->code = ReadLE16(bytes + 10);
  reply->response = ReadLE32(bytes + 12);
  reply->status = ReadLE32(bytes + 16);
  // Points into the received bytes without copying, so the caller must keep that buffer for as
  // long as the reply is used.
  reply->data = bytes + kReplyHeaderSize;
  reply->dataLength = received - kReplyHeaderSize;
  return check;
}

FrameCheck ParseRequest(const uint8_t* bytes, size_t received, Request* request) {
  FrameCheck check = Check(bytes, received, kRequestHeaderSize);
  if (check != FrameCheck::kGood) return check;
  request->length = ReadLE32(bytes + 4);
  request->sequence = ReadLE16(bytes + 8);
  request->command = ReadLE16(bytes + 10);
  request->payload = bytes + kRequestHeaderSize;
  request->payloadLength = received - kRequestHeaderSize;
  return check;
}

// Gives null for an unknown code, so callers must test the result before printing it.
const char* CommandName(uint16_t code) {
  switch (code) {
    case 0xFF00: return "CMD_PING";
    case 0xFF01: return "CMD_READ_METRICS";
    case 0xFF02: return "CMD_EXIT";
    case 0xFF03: return "CMD_FRESHNESS_SEAL";
    case 0xFF04: return "CMD_WRITE_RAM";
    case 0xFF05: return "CMD_EXECUTE_RAM";
    case 0xFF06: return "CMD_PASSWORD";
    case 0xFF07: return "CMD_CHANGE_BPS";
    case 0xFF08: return "CMD_DEVICE_NUKE";
    case 0xFF09: return "CMD_WRITE_RAM_SETUP";
    case 0xFF0A: return "CMD_WRITE_RAM_VERIFY";
    default: return nullptr;
  }
}

const char* ResponseName(uint32_t response) {
  switch (response) {
    case kAck: return "ACK";
    case kNak: return "NAK";
    case kPasswordRequired: return "PASSWORD_REQUIRED";
    default: return nullptr;
  }
}

const char* StatusName(uint32_t status) {
  static const char* const kNames[] = {"OK",          "UNKNOWN COMMAND", "BAD CRC",
                                       "BAD PACKET",  "BAD LENGTH",      "BAD ADDRESS",
                                       "BAD BPS",     "MISSING WRITE RAM SETUP",
                                       "MISSING WRITE RAM VERIFY", "WRITE OUTSIDE RANGE",
                                       "INVALID RAM IMAGE"};
  // The range test keeps the subtraction inside the table, whose 11 names must stay in the order
  // of the status values: kStatusOk + 2 gives "BAD CRC".
  if (status < kStatusOk || status > kStatusInvalidRamImage) return nullptr;
  return kNames[status - kStatusOk];
}

}  // namespace QOR_CFP::Bootrom
