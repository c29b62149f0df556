/*
 * Turns numbers, texts and raw bytes into little-endian payloads and back, and puts payloads into
 * frames. The writer appends to one vector and returns itself for chaining. Payloads carry no
 * field types, so the reader must ask for the fields in the order they were written. Every read
 * goes through Take, where the first failure sticks, so a caller can read several fields and test
 * Ok() once.
 */
#include "programmers/licensee/LicenseeHostProtocol.h"

#include <cstring>

namespace licensee_host {

namespace {

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

PayloadWriter& PayloadWriter::U32(uint32_t value) {
  PutLE32(data_, value);
  return *this;
}

// The low half goes first, so the eight bytes form one LE64 number.
PayloadWriter& PayloadWriter::U64(uint64_t value) {
  PutLE32(data_, static_cast<uint32_t>(value));
  PutLE32(data_, static_cast<uint32_t>(value >> 32));
  return *this;
}

// Null is written as a text of length 0, so the reader cannot tell it from an empty one.
PayloadWriter& PayloadWriter::Text(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  if (length > kMaxText) length = kMaxText;
  PutLE32(data_, static_cast<uint32_t>(length));
  if (length) data_.insert(data_.end(), text, text + length);
  return *this;
}

PayloadWriter& PayloadWriter::Text16(const char16_t* text) {
  size_t units = 0;
  // The limit is in bytes: 65536 of them hold 32768 units.
  if (text)
    while (text[units] && units < kMaxText / 2) ++units;
  PutLE32(data_, static_cast<uint32_t>(units));
  for (size_t i = 0; i < units; ++i) {
    data_.push_back(static_cast<uint8_t>(text[i]));
    data_.push_back(static_cast<uint8_t>(text[i] >> 8));
  }
  return *this;
}

PayloadWriter& PayloadWriter::Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), bytes, bytes + size);
  return *this;
}

// Compares with what is left instead of adding to at_, so a huge count cannot overflow. With size
// 10 and at_ 8, a count of 4 fails and at_ stays 8. The pointer given out leads into the payload
// itself and lasts only as long as that does.
bool PayloadReader::Take(size_t count, const uint8_t** out) {
  if (!ok_ || count > size_ - at_) {
    ok_ = false;
    return false;
  }
  *out = data_ + at_;
  at_ += count;
  return true;
}

bool PayloadReader::U32(uint32_t* value) {
  const uint8_t* at = nullptr;
  if (!Take(4, &at)) return false;
  *value = GetLE32(at);
  return true;
}

bool PayloadReader::U64(uint64_t* value) {
  const uint8_t* at = nullptr;
  if (!Take(8, &at)) return false;
  *value = static_cast<uint64_t>(GetLE32(at)) | static_cast<uint64_t>(GetLE32(at + 4)) << 32;
  return true;
}

bool PayloadReader::Text(std::string* text) {
  uint32_t length = 0;
  const uint8_t* at = nullptr;
  if (!U32(&length)) return false;
  // The length has already been consumed here, so the reader is marked failed and cannot go on in
  // the middle of a text.
  if (length > kMaxText) {
    ok_ = false;
    return false;
  }
  if (!Take(length, &at)) return false;
  text->assign(reinterpret_cast<const char*>(at), length);
  return true;
}

bool PayloadReader::Text16(std::u16string* text) {
  uint32_t units = 0;
  const uint8_t* at = nullptr;
  if (!U32(&units)) return false;
  if (units > kMaxText / 2) {
    ok_ = false;
    return false;
  }
  if (!Take(static_cast<size_t>(units) * 2, &at)) return false;
  text->resize(units);
  for (uint32_t i = 0; i < units; ++i)
    (*text)[i] = static_cast<char16_t>(at[2 * i] | static_cast<unsigned>(at[2 * i + 1]) << 8);
  return true;
}

bool PayloadReader::Bytes(void* out, size_t size) {
  const uint8_t* at = nullptr;
  if (!Take(size, &at)) return false;
  std::memcpy(out, at, size);
  return true;
}

std::vector<uint8_t> EncodeFrame(uint32_t kind, uint32_t callId, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame;
  frame.reserve(kHeaderSize + payload.size());
  // Counts kind, call id and payload: 3 payload bytes give 11, in a frame of 15.
  PutLE32(frame, static_cast<uint32_t>(8 + payload.size()));
  PutLE32(frame, kind);
  PutLE32(frame, callId);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// A length of 8 means an empty payload, and the largest one allowed is 196692. Testing the lower
// bound first keeps length - 8 from wrapping.
bool FrameLengthValid(uint32_t length) { return length >= 8 && length - 8 <= kMaxPayload; }

}  // namespace licensee_host
