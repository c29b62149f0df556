/*
 * Translates between frame headers and their four wire bytes, computes the check value and maps
 * device reply codes to library results.
 */
#include "programmers/morrowkit/MorrowkitFrame.h"

#include "cfp/model/metrics/Crc32.h"

namespace morrowkit {

void EncodeHeader(const MorrowkitFrameHeader& header, uint8_t out[4]) {
  out[0] = header.command;
  out[1] = header.subCommand;
  // The length goes low byte first: 2040, or 0x07F8, is sent as F8 07.
  out[2] = static_cast<uint8_t>(header.length);
  out[3] = static_cast<uint8_t>(header.length >> 8);
}

MorrowkitFrameHeader DecodeHeader(const uint8_t bytes[4]) {
  MorrowkitFrameHeader header;
  header.command = bytes[0];
  header.subCommand = bytes[1];
  header.length = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
  return header;
}

uint32_t CheckValue(uint32_t running, const uint8_t* bytes, size_t length) {
  // The register of the standard CRC-32 before its final complement.
  return QOR_CFP::Crc32::Update(running, bytes, length);
}

// The header's result is the start value for the payload, which gives the same value as one run
// over both joined together.
uint32_t FrameCheckValue(const uint8_t header[4], const uint8_t* payload, size_t length) {
  return CheckValue(CheckValue(kCheckValueStart, header, 4), payload, length);
}

// Only 100 gives 0; a code without a case becomes 26, so an unknown reply cannot pass as success.
int MapReply(uint8_t code) {
  switch (code) {
    case 100: return 0;
    case 104: return 36;
    case 105: return 15;
    case 106: return 13;
    case 107:
    case 108: return 16;
    case 109: return 17;
    case 111: return 19;
    case 112: return 14;
    case 113: return 23;
    case 114: return 24;
    case 115: return 25;
    case 117: return 31;
    case 118: return 30;
    case 119: return 32;
    case 121: return 22;
    default: return 26;
  }
}

}  // namespace morrowkit
