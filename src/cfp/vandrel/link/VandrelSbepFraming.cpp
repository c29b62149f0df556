/*
 * Works out the length, checksum and class of a serial-boot message from its bytes alone, keeping
 * no state. The protocol variants size a message by its header, check the last byte against the
 * sum, then classify it and act on the class number. Lengths are taken as the message states them,
 * so the caller compares them with kSbepMaxMessage before reading on.
 */
#include "cfp/vandrel/link/VandrelSbepFraming.h"

namespace QOR_CFP {

uint8_t SbepChecksum(const uint8_t* bytes, uint32_t count) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  // A good message, checksum included, therefore adds up to 0xFF: F1 13 sums to 04 in eight bits,
  // and its checksum is FB.
  return static_cast<uint8_t>(~sum);
}

bool SbepChecksumMatches(const uint8_t* bytes, uint32_t count) {
  if (count <= 1) return true;
  return SbepChecksum(bytes, count - 1) == bytes[count - 1];
}

uint32_t SbepMessageLength(const uint8_t* message) {
  const uint8_t header = message[0];
  const uint32_t nibble = header & 0x0Fu;
  const bool command = header >= 0xF0;
  // The short form keeps the count in the low nibble: F5 is 5 + 2 = 7 bytes with opcode and
  // checksum, and 50 is a lone byte.
  if (nibble != 15) return command ? nibble + 2 : nibble + 1;
  // FF 17 00 84 is 132 + 4 = 136 bytes. Without an opcode the length field sits one byte earlier.
  if (command) return (uint32_t{message[2]} << 8 | message[3]) + 4;
  return (uint32_t{message[1]} << 8 | message[2]) + 3;
}

uint32_t SbepGroupMessageLength(const uint8_t* message) { return (uint32_t{message[2]} << 8 | message[3]) + 4; }

namespace {

int ClassOfOpcode(uint8_t opcode) {
  switch (opcode) {
    case 0x12: return 2;
    case 0x13: return 3;
    case 0x14: return 4;
    case 0x11: return 5;
    case 0x15: return 6;
    case 0x16: return 7;
    case 0x17: return 8;
    case 0x40: return 9;
    case 0x41: return 10;
    case 0x81: return 11;
    case 0x82: return 12;
    case 0x83: return 13;
    // Must stay equal to kSbepReadData, which Arbeck's GetReadData tests for.
    case 0x80: return 14;
    case 0x84: return 15;
    case 0x85: return 16;
    case 0x86: return 17;
    case 0x90: return 18;
    case 0x91: return 19;
    case 0x51: return 20;
    case 0xA1: return 21;
    case 0x4C: return 22;
    case 0x9C: return 23;
    default: return kSbepOther;
  }
}

// Request class of each known group and function; the answer is one more.
int ClassOfGroupFunction(uint8_t group, uint8_t function) {
  struct Entry {
    uint8_t group, function;
    int requestClass;
  };
  // Request classes step by two to leave the odd number for the answer: {1, 1} gives 28 and its
  // answer 29, kSbepReadAnswer. Another pair at 40 would clash with kSbepOther.
  static constexpr Entry kEntries[] = {{0, 0, 24}, {1, 0, 26}, {1, 1, 28}, {1, 2, 30},
                                       {1, 6, 32}, {1, 7, 34}, {5, 0, 36}, {5, 1, 38}};
  for (const auto& e : kEntries)
    if (e.group == group && e.function == function) return e.requestClass;
  return -1;
}

}  // namespace

int SbepClassify(const uint8_t* message, uint32_t count) {
  if (count == 0) return kSbepOther;
  const uint8_t header = message[0];
  if (header < 0xF0) {
    if (header >> 4 == 5) return kSbepAck;
    if (header >> 4 == 6) return kSbepRefuse;
    return kSbepOther;
  }
  if (count < 2) return kSbepOther;
  const uint8_t opcode = message[1];
  if (opcode == 0x22 || opcode == 0x23) {
    if (count < 6) return kSbepOther;
    const bool answer = opcode == 0x23;
    const uint8_t function = message[5];
    // An answer carries the request's function with the top bit set: group 1, function 0x81 is
    // looked up as 1 and gives 29. Group 3, used by GetStatus, has no entry, so its messages come
    // out as kSbepOther.
    if (answer && (function & 0x80u) == 0) return kSbepOther;
    int requestClass = ClassOfGroupFunction(message[4], static_cast<uint8_t>(answer ? function & 0x7Fu : function));
    if (requestClass < 0) return kSbepOther;
    return answer ? requestClass + 1 : requestClass;
  }
  return ClassOfOpcode(opcode);
}

// Unknown codes get a text too, so the result can be logged without a null check, and being a
// literal it is not freed.
const char* SbepErrorName(uint32_t code) {
  switch (code) {
    case 0x0000: return "No Error";
    case 0x0100: return "Unsupported Function Group";
    case 0x0101: return "Unsupported Opcode";
    case 0x0102: return "Insufficient Memory";
    case 0x0200: return "Reserved";
    case 0x0201: return "Flash Device Not Supported";
    case 0x0202: return "Verification Error";
    case 0x0203: return "EFP Verification Error";
    case 0x0204: return "Program Device Protect Error";
    case 0x0206: return "EFP Program Error";
    case 0x0207: return "Vpp Range Error";
    case 0x0208: return "Erase Device Protect Error";
    case 0x0209: return "Command Sequence Error";
    case 0x020A: return "Block Erase Error";
    case 0x020B: return "Sector Does Not Exist";
    case 0x020C: return "Locker Register Program Aborted";
    case 0x020D: return "Invalis Address";
    case 0x0300: return "Read Request Alignment Error";
    case 0x0301: return "Memory ALignment Not Supported";
    case 0x0400: return "Undefined Compression Type";
    case 0x0600: return "Unsupported UART";
    case 0x0601: return "Unsupprted Baud";
    case 0x0800: return "Unable to determine fdi version";
    case 0x0801: return "Unable to determine unit granularity";
    case 0x0803: return "Non empty reclaiom sector";
    case 0x0804: return "Invalid sector state or status";
    case 0x2005: return "Program Error";
    default: return "Unknown error code";
  }
}

}  // namespace QOR_CFP
