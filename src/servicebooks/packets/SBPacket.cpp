/*
 * Appends tags, lengths and values to a growable buffer and remembers failure. The free functions
 * do the encoding; the class latches refused arguments in ok_ and takes failed growth from the
 * buffer, so a caller can chain writes and test Ok() once at the end.
 */
#include "servicebooks/packets/SBPacket.h"

#include "platform/core/Wipe.h"

namespace {

// No string terminator is added by the buffer; numbers little-endian.
constexpr int32_t kPacketBufferFlags = 0;

}  // namespace

// 300 gives 0x82 0x2C. 16384 gives 0x81 0x80 0x00: the middle group is written even when it is
// zero, since dropping it would shift the top group down.
bool WriteFieldLength(CDataBuffer& buffer, uint32_t length) {
  if (length > kMaxFieldLength) return false;
  if (length >= (1u << 14)) buffer.AppendByte(static_cast<uint8_t>(0x80 | (length >> 14)));
  if (length >= (1u << 7)) buffer.AppendByte(static_cast<uint8_t>(0x80 | ((length >> 7) & 0x7F)));
  buffer.AppendByte(static_cast<uint8_t>(length & 0x7F));
  return !buffer.failed;
}

bool WriteTaggedField(CDataBuffer& buffer, uint8_t tag, uint32_t length, const void* bytes) {
  if (bytes == nullptr && length != 0) return false;
  // Checked before the tag goes out, so an overlong field leaves no lone tag behind.
  if (length > kMaxFieldLength) return false;
  buffer.AppendByte(tag);
  if (!WriteFieldLength(buffer, length)) return false;
  if (length != 0) buffer.Append(bytes, length);
  return !buffer.failed;
}

CSBPacketImpl::CSBPacketImpl() : buffer_(128, kPacketBufferFlags) {}

// Wipes the whole capacity and not just the current length, so bytes beyond the length go too.
CSBPacketImpl::~CSBPacketImpl() { platform::WipeBytes(buffer_.data, buffer_.capacity); }

const uint8_t* CSBPacketImpl::Data() const { return buffer_.data; }

uint32_t CSBPacketImpl::Length() const { return buffer_.length; }

void CSBPacketImpl::Reset() {
  platform::WipeBytes(buffer_.data, buffer_.length);
  buffer_.length = 0;
  buffer_.position = 0;
  ok_ = true;
}

bool CSBPacketImpl::WriteByte(uint8_t value) {
  buffer_.AppendByte(value);
  return Ok();
}

bool CSBPacketImpl::WriteRaw(const void* bytes, uint32_t length) {
  if (length == 0) return Ok();
  if (bytes == nullptr) {
    ok_ = false;
    return false;
  }
  buffer_.Append(bytes, length);
  return Ok();
}

bool CSBPacketImpl::WriteField(uint8_t tag, uint32_t length, const void* bytes) {
  if (!WriteTaggedField(buffer_, tag, length, bytes)) ok_ = false;
  return Ok();
}

bool CSBPacketImpl::WriteText(uint8_t tag, const std::string& text) {
  // Compared at full width before the cast, so a huge size cannot wrap to a small length.
  if (text.size() > kMaxFieldLength) {
    ok_ = false;
    return false;
  }
  return WriteField(tag, static_cast<uint32_t>(text.size()), text.data());
}

bool CSBPacketImpl::WriteText0(uint8_t tag, const std::string& text) {
  // The limit itself is refused here because the terminator adds one byte.
  if (text.size() >= kMaxFieldLength) {
    ok_ = false;
    return false;
  }
  // text.c_str() carries the terminator.
  return WriteField(tag, static_cast<uint32_t>(text.size() + 1), text.c_str());
}

bool CSBPacketImpl::WriteU32BigEndian(uint8_t tag, uint32_t value) {
  // Laid out by hand, so 0x12345678 goes out as 12 34 56 78 whatever the buffer's own number
  // order.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteField(tag, 4, bytes);
}
