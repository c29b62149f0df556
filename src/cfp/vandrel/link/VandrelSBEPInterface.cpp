/*
 * Builds and parses the radio's serial-boot messages and moves them through the tunnel interface.
 * A request method writes its header and fields into the shared send buffer, then Send works out
 * the length from those bytes, adds the checksum and passes the message on. ReceiveMessage reads
 * just enough to learn the length, and FinishReceive takes the rest and checks it. GetReadData,
 * Location and GetStatus read that same receive buffer, so they must run before the next receive.
 */
#include "cfp/vandrel/link/VandrelSBEPInterface.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/loader/VandrelRamImages.h"
#include "cfp/vandrel/link/VandrelTMPInterface.h"

namespace QOR_CFP {

namespace {

void PutBE16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void PutBE24(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 16);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value);
}

void PutBE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  PutBE24(p + 1, value);
}

// Line-speed codes of the baud change; -1 for a speed the radio lacks.
int SpeedCode(uint32_t speed, bool fastest) {
  switch (speed) {
    case 115200: return 0;
    case 230400: return 1;
    case 460800: return 2;
    case 57600: return 3;
    // Mistrel passes true and Arbeck false, so for Arbeck this speed ends in kBadArgument with
    // nothing sent.
    case 921600: return fastest ? 4 : -1;
    default: return -1;
  }
}

// The radio's flash sits at 0x10000000 in the RAM image's address space.
uint32_t RadioAddress(uint32_t address) { return address + 0x10000000u; }

}  // namespace

// ------------------------------------------------------------------ base

int VandrelSBEPInterface::Send() {
  // The header and any length field must be in the send buffer by now, since the length is read
  // back from them. The last byte of that length belongs to the checksum, written over whatever an
  // earlier message left.
  const uint32_t length = std::min(MessageLength(send_), kSbepMaxMessage);
  if (length > 1) send_[length - 1] = SbepChecksum(send_, length - 1);
  return tmp_->SendPktData(send_, length, false);
}

int VandrelSBEPInterface::SyncRequest() {
  send_[0] = 0xF1;
  send_[1] = 0x13;
  return Send();
}

int VandrelSBEPInterface::KindlepinInitRequest() {
  send_[0] = 0xF1;
  send_[1] = 0x40;
  return Send();
}

int VandrelSBEPInterface::KindlepinKeyRequest() {
  send_[0] = 0xF1;
  send_[1] = 0x41;
  return Send();
}

uint32_t VandrelSBEPInterface::Location() const {
  if (receivedLength_ < 5) return 0;
  return uint32_t{receive_[2]} << 16 | uint32_t{receive_[3]} << 8 | receive_[4];
}

int VandrelSBEPInterface::ReadBytes(uint32_t offset, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int rc = tmp_->ReadByte(&receive_[offset + i]);
    if (rc != kOk) return rc;
  }
  return kOk;
}

int VandrelSBEPInterface::FinishReceive(uint32_t have, int* messageClass) {
  Notifier* notifier = tmp_->GetNotifier();
  const uint32_t total = MessageLength(receive_);
  // Checked before the rest is read, because a length field can give a total of up to 65539 and
  // the buffer holds 2055 bytes.
  if (total > kSbepMaxMessage) {
    if (notifier != nullptr) notifier->Log(kLogError, "Tunnel out of Sync.");
    return kNoValidResponse;
  }
  if (total > have) {
    const int rc = ReadBytes(have, total - have);
    if (rc != kOk) return rc;
  }
  const uint32_t length = std::max(total, have);
  if (length > 1 && !SbepChecksumMatches(receive_, length)) {
    if (notifier != nullptr) notifier->Log(kLogError, "Received SBEP message with bad checksum.");
    return kNoValidResponse;
  }
  // Set only once length and checksum hold. After a failure it stays at the 0 ReceiveMessage put
  // there, so GetReadData and Location find nothing.
  receivedLength_ = length;
  *messageClass = SbepClassify(receive_, length);
  return kOk;
}

// ---------------------------------------------------------------- Arbeck

int VandrelSBEPInterface_Arbeck::ReadRequest(uint32_t address, uint32_t count) {
  // The count travels in one byte, which the block size of 128 fits. Reading 128 bytes at 0x012000
  // sends F5 11 80 01 20 00 58, seven bytes, as the header's low nibble 5 plus 2 gives.
  send_[0] = 0xF5;
  send_[1] = 0x11;
  send_[2] = static_cast<uint8_t>(count);
  PutBE24(send_ + 3, address);
  return Send();
}

int VandrelSBEPInterface_Arbeck::EraseRequest(uint32_t first, uint32_t last) {
  // The message holds one number, so a range takes one request for each.
  if (first != last) return kFailed;
  send_[0] = 0xF4;
  send_[1] = 0x15;
  PutBE16(send_ + 2, first);
  send_[4] = 0x03;
  return Send();
}

int VandrelSBEPInterface_Arbeck::WriteRequest(uint32_t address, const uint8_t* data, uint32_t length) {
  if (length > 1024) return kBadArgument;
  send_[0] = 0xFF;
  send_[1] = 0x17;
  // The field counts the three address bytes, the data and the checksum: 128 data bytes give 132,
  // and Send makes that a message of 136.
  PutBE16(send_ + 2, length + 4);
  PutBE24(send_ + 4, address);
  if (length > 0) std::memcpy(send_ + 7, data, length);
  return Send();
}

int VandrelSBEPInterface_Arbeck::GroupRequest(uint8_t) { return kFailed; }

int VandrelSBEPInterface_Arbeck::GetStatus(bool* ok, uint32_t* code) {
  if (ok != nullptr) *ok = false;
  if (code != nullptr) *code = 0;
  return kFailed;
}

int VandrelSBEPInterface_Arbeck::SetBaudRate(uint32_t speed) {
  const int code = SpeedCode(speed, false);
  if (code < 0) return kBadArgument;
  send_[0] = 0xF4;
  send_[1] = 0x26;
  send_[2] = 0x01;
  send_[3] = 0x00;
  send_[4] = static_cast<uint8_t>(code);
  return Send();
}

int VandrelSBEPInterface_Arbeck::GetReadData(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  *length = 0;
  if (SbepClassify(receive_, receivedLength_) != kSbepReadData) return kFailed;
  // Header, opcode, length, address; the checksum ends it.
  const uint32_t held = receivedLength_ >= 8 ? receivedLength_ - 8 : 0;
  // The address and checksum come off again: a field of 132 states 128 data bytes, and a message
  // of 136 holds 136 - 8 = 128. The smallest of the three counts wins, so a wrong field cannot
  // carry the copy past the message or the buffer.
  const uint32_t stated = receivedLength_ >= 4 ? (uint32_t{receive_[2]} << 8 | receive_[3]) : 0;
  const uint32_t count = std::min({stated >= 4 ? stated - 4 : 0u, held, capacity});
  if (count > 0) std::memcpy(buffer, receive_ + 7, count);
  *length = count;
  return kOk;
}

int VandrelSBEPInterface_Arbeck::ReceiveMessage(int* messageClass) {
  receivedLength_ = 0;
  int rc = ReadBytes(0, 1);
  if (rc != kOk) return rc;
  uint32_t have = 1;
  // Commands have an opcode after the header, and a low nibble of 15 means a two-byte length
  // follows. FF 80 00 84 thus takes four bytes before FinishReceive reads the other 132, while 50
  // is complete at once.
  const bool command = receive_[0] >= 0xF0;
  if (command) {
    if ((rc = ReadBytes(1, 1)) != kOk) return rc;
    have = 2;
  }
  if ((receive_[0] & 0x0F) == 0x0F) {
    if ((rc = ReadBytes(have, 2)) != kOk) return rc;
    have += 2;
  }
  return FinishReceive(have, messageClass);
}

uint32_t VandrelSBEPInterface_Arbeck::RamImageAddress() const { return GetVandrelRamImage(0).address; }
uint32_t VandrelSBEPInterface_Arbeck::RamImageLength() const { return GetVandrelRamImage(0).length; }
const uint8_t* VandrelSBEPInterface_Arbeck::RamImageData() const { return GetVandrelRamImage(0).data; }

// --------------------------------------------------------------- Mistrel

uint32_t VandrelSBEPInterface_Mistrel::StartGroupMessage(uint32_t bodyLength, uint8_t group, uint8_t function) {
  // bodyLength counts what follows the length field: group, function, payload and checksum.
  // ReadRequest's 9 is 2 + 4 for the address + 2 for the count + 1, which makes 13 bytes in total.
  send_[0] = 0xFF;
  send_[1] = 0x22;
  PutBE16(send_ + 2, bodyLength);
  send_[4] = group;
  send_[5] = function;
  return 6;
}

int VandrelSBEPInterface_Mistrel::ReadRequest(uint32_t address, uint32_t count) {
  const uint32_t at = StartGroupMessage(9, 1, 1);
  PutBE32(send_ + at, RadioAddress(address));
  PutBE16(send_ + at + 4, count);
  return Send();
}

int VandrelSBEPInterface_Mistrel::EraseRequest(uint32_t first, uint32_t last) {
  if (last < kFirstErasableSector) return kProtectedSector;
  const uint32_t at = StartGroupMessage(7, 1, 2);
  send_[at] = static_cast<uint8_t>(first >> 16);
  send_[at + 1] = static_cast<uint8_t>(first);
  send_[at + 2] = static_cast<uint8_t>(last >> 16);
  send_[at + 3] = static_cast<uint8_t>(last);
  return Send();
}

int VandrelSBEPInterface_Mistrel::WriteRequest(uint32_t address, const uint8_t* data, uint32_t length) {
  if (length > 1024) return kBadArgument;
  // Refused before anything is sent. 0x6000 itself passes and goes out as 10 00 60 00.
  if (address < kFirstWritable) return kFailed;
  const uint32_t at = StartGroupMessage(length + 9, 1, 0);
  PutBE32(send_ + at, RadioAddress(address));
  PutBE16(send_ + at + 4, length);
  if (length > 0) std::memcpy(send_ + at + 6, data, length);
  return Send();
}

int VandrelSBEPInterface_Mistrel::GroupRequest(uint8_t function) {
  StartGroupMessage(3, 5, function);
  return Send();
}

int VandrelSBEPInterface_Mistrel::SetBaudRate(uint32_t speed) {
  const int code = SpeedCode(speed, true);
  if (code < 0) return kBadArgument;
  const uint32_t at = StartGroupMessage(5, 5, 0);
  send_[at] = 0x01;
  send_[at + 1] = static_cast<uint8_t>(code);
  return Send();
}

int VandrelSBEPInterface_Mistrel::GetReadData(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  *length = 0;
  if (SbepClassify(receive_, receivedLength_) != kSbepReadAnswer) return kFailed;
  // Data from byte 13; the checksum ends the message.
  const uint32_t held = receivedLength_ >= 14 ? receivedLength_ - 14 : 0;
  // Here the field holds the data count alone, so nothing is subtracted; a full block of 1024
  // arrives as 1038 bytes.
  const uint32_t stated = receivedLength_ >= 13 ? (uint32_t{receive_[11]} << 8 | receive_[12]) : 0;
  const uint32_t count = std::min({stated, held, capacity});
  if (count > 0) std::memcpy(buffer, receive_ + 13, count);
  *length = count;
  return kOk;
}

int VandrelSBEPInterface_Mistrel::GetStatus(bool* ok, uint32_t* code) {
  *ok = false;
  *code = 0;
  // Works on the message received last, whose byte 6 is the status: 0 is success, 1 means a second
  // exchange must fetch the error code.
  if (receivedLength_ < 7) return kNoValidResponse;
  const uint8_t status = receive_[6];
  if (status == 0) {
    *ok = true;
    return kOk;
  }
  if (status != 1) return kNoValidResponse;
  // This exchange replaces the message in the receive buffer. It ends in kOk with *ok still false,
  // so a caller has to look at both: bytes 02 0A give code 0x020A, "Block Erase Error".
  StartGroupMessage(3, 3, 3);
  int rc = Send();
  if (rc != kOk) return rc;
  int messageClass = 0;
  if ((rc = ReceiveMessage(&messageClass)) != kOk) return rc;
  if (receivedLength_ < 9) return kNoValidResponse;
  *code = uint32_t{receive_[7]} << 8 | receive_[8];
  return kOk;
}

int VandrelSBEPInterface_Mistrel::ReceiveMessage(int* messageClass) {
  receivedLength_ = 0;
  int rc = kOk;
  // Skips one-byte 0x50 acknowledgements ahead of the answer. The length is taken from bytes 2 and
  // 3, and a leading 0x50 would shift them.
  do {
    if ((rc = ReadBytes(0, 1)) != kOk) return rc;
  } while (receive_[0] == 0x50);
  if ((rc = ReadBytes(1, 3)) != kOk) return rc;
  return FinishReceive(4, messageClass);
}

uint32_t VandrelSBEPInterface_Mistrel::RamImageAddress() const { return GetVandrelRamImage(1).address; }
uint32_t VandrelSBEPInterface_Mistrel::RamImageLength() const { return GetVandrelRamImage(1).length; }
const uint8_t* VandrelSBEPInterface_Mistrel::RamImageData() const { return GetVandrelRamImage(1).data; }

uint32_t VandrelSBEPInterface_Tolvane::RamImageAddress() const { return GetVandrelRamImage(2).address; }
uint32_t VandrelSBEPInterface_Tolvane::RamImageLength() const { return GetVandrelRamImage(2).length; }
const uint8_t* VandrelSBEPInterface_Tolvane::RamImageData() const { return GetVandrelRamImage(2).data; }

}  // namespace QOR_CFP
