/*
 * Seals outgoing RAM-loader packets and checks incoming ones in place. Both directions share one
 * checksum over header and payload, kept in the last four bytes.
 */
#include "cfp/ramloader/RamLoaderPacket.h"

#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/metrics/LittleEndian.h"

namespace QOR_CFP::RamLoader {

namespace {

uint32_t Checksum(const uint8_t* data, size_t size) {
  uint32_t crc = Crc32::kInitial;
  Crc32::Update(crc, data, size);
  return ~crc;
}

}  // namespace

size_t FinishPacket(uint8_t* packet, uint8_t command, uint8_t subCommand, size_t payloadLength) {
  const size_t total = payloadLength + kOverhead;
  packet[0] = static_cast<uint8_t>(total);
  packet[1] = static_cast<uint8_t>(total >> 8);
  packet[2] = command;
  packet[3] = subCommand;
  // Written last because the CRC covers the header above; an empty payload gives a total of 8 with
  // the CRC at offset 4.
  WriteLE32(packet + kHeaderSize + payloadLength, Checksum(packet, kHeaderSize + payloadLength));
  return total;
}

int CheckReply(uint8_t* frame, size_t size, size_t* payloadLength) {
  *payloadLength = 0;
  if (size < 2 || ReadLE16(frame) != size) return kStatusBadLength;
  // A frame too short for its header and CRC cannot be a packet.
  if (size < kOverhead) return kStatusBadLength;
  const size_t body = size - 4;
  if (Checksum(frame, body) != ReadLE32(frame + body)) return kStatusCrcMismatch;
  const size_t payload = size - kOverhead;
  // Changed only after the check, since the CRC covers the length: a 12-byte frame leaves with 4
  // here.
  frame[0] = static_cast<uint8_t>(payload);
  frame[1] = static_cast<uint8_t>(payload >> 8);
  *payloadLength = payload;
  return frame[2];
}

}  // namespace QOR_CFP::RamLoader
