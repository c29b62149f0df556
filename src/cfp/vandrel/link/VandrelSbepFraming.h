#pragma once
// Framing of the radio's serial-boot messages: lengths from the header,
// the one's-complement checksum, the message classes and the names of the
// radio's error codes. Shared by every generation's protocol variant.

#include <cstdint>

namespace QOR_CFP {

// Largest message either side sends.
constexpr uint32_t kSbepMaxMessage = 2055;

enum SbepMessageClass : int {
  kSbepAck = 0,
  kSbepRefuse = 1,
  kSbepReadData = 14,            // opcode 0x80, the Arbeck read answer
  kSbepWriteAnswer = 27,         // group 1, function 0
  kSbepReadAnswer = 29,          // group 1, function 1
  kSbepOther = 40,
};

// One's complement of the 8-bit sum of the bytes.
uint8_t SbepChecksum(const uint8_t* bytes, uint32_t count);
// True when the last byte is the checksum of those before it; a one-byte
// message has none.
bool SbepChecksumMatches(const uint8_t* bytes, uint32_t count);
// Total length by the header's short or long form; the long form needs the
// bytes up to its length field.
uint32_t SbepMessageLength(const uint8_t* message);
// Mistrel and Tolvane messages: always the long form.
uint32_t SbepGroupMessageLength(const uint8_t* message);
// Class of a received or sent message of count bytes.
int SbepClassify(const uint8_t* message, uint32_t count);
// Log name of a status answer's error code.
const char* SbepErrorName(uint32_t code);

}  // namespace QOR_CFP
