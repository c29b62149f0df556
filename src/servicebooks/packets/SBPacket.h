#pragma once
// The writers of service-book packets and records. Each owns a growable
// buffer of 128 bytes (numbers little-endian; the writers swap to
// big-endian where a field says so). A field is a tag byte, the value's
// length in 7-bit groups (most significant first, 0x80 on every byte but
// the last; at most 2^21 - 1) and the value.
//
// Writers answer false when a length is too large or the buffer could not
// grow; a record whose writer failed is not to be used.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/streams/DataBuffer.h"

inline constexpr uint32_t kMaxFieldLength = (1u << 21) - 1;

// Appends the 7-bit group form of `length`; false above 2^21 - 1.
bool WriteFieldLength(CDataBuffer& buffer, uint32_t length);
// Tag, length and bytes (null only with length 0).
bool WriteTaggedField(CDataBuffer& buffer, uint8_t tag, uint32_t length, const void* bytes);

class CSBPacketImpl {
 public:
  CSBPacketImpl();
  virtual ~CSBPacketImpl();
  CSBPacketImpl(const CSBPacketImpl&) = delete;
  CSBPacketImpl& operator=(const CSBPacketImpl&) = delete;

  virtual const uint8_t* Data() const;
  virtual uint32_t Length() const;
  // Length and position back to 0; the bytes written are wiped, since
  // packets carry keys.
  virtual void Reset();

  bool WriteByte(uint8_t value);
  bool WriteRaw(const void* bytes, uint32_t length);
  bool WriteField(uint8_t tag, uint32_t length, const void* bytes);
  bool WriteBlob(uint8_t tag, const std::vector<uint8_t>& bytes) {
    return WriteField(tag, static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  bool WriteBlob(uint8_t tag, const CSBPacketImpl& record) { return WriteField(tag, record.Length(), record.Data()); }
  // Text without terminator; text0 with one NUL.
  bool WriteText(uint8_t tag, const std::string& text);
  bool WriteText0(uint8_t tag, const std::string& text);
  bool WriteU32BigEndian(uint8_t tag, uint32_t value);
  bool WriteByteField(uint8_t tag, uint8_t value) { return WriteField(tag, 1, &value); }
  // False once any write of this record failed (until Reset).
  bool Ok() const { return ok_ && !buffer_.failed; }

 protected:
  CBufferDynamic buffer_;
  bool ok_ = true;
};

// The two packet versions share the record header.
class CSBPacket_V1PlusBase : public CSBPacketImpl {};
// No packet of this version is produced.
class CSBPacket_V0 : public CSBPacketImpl {};
// Single-service packet: 0x10 ... 0x00.
class CSBPacket_V1 : public CSBPacket_V1PlusBase {};
// Multi-service packet: 0x20 ... 0x00.
class CSBPacket_V2 : public CSBPacket_V1PlusBase {};
// One service inside a multi-service packet.
class CSBServiceApplication : public CSBPacketImpl {};
// Router address list: 0x40, tag 0x40, 0x00.
class CDWRAddressInfo : public CSBPacketImpl {};
// Mail service data: 0x10 ... 0x00.
class CCMIMEApplicationData : public CSBPacketImpl {};
// Mail folder management data: ... 0x00.
class CCMIMEFolderMgmtAppData : public CSBPacketImpl {};
// Address lookup service data: 0x10 ... 0x00.
class CALPApplicationData : public CSBPacketImpl {};
// Calendar service data: fixed bytes ... 0x00.
class CCICALApplicationData : public CSBPacketImpl {};
// Data synchronisation service data: ... 0x00.
class CSYNCApplicationData : public CSBPacketImpl {};
