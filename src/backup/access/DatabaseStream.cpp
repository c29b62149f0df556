/*
 * Decodes little-endian integers and raw bytes from a ByteStream; each read checks remaining()
 * first and then moves the stream's own position, so two readers on one stream continue from the
 * same place.
 */
#include "backup/access/DatabaseStream.h"

#include <cstring>

bool DatabaseStream::get_byte(uint8_t* value) {
  if (remaining() < 1) return false;
  *value = stream_.Data()[stream_.Position()];
  stream_.Seek(1, 1);
  return true;
}

bool DatabaseStream::get_word(uint16_t* value) {
  if (remaining() < 2) return false;
  // The low byte comes first: 34 12 gives 0x1234.
  const uint8_t* p = current();
  *value = static_cast<uint16_t>(p[0] | p[1] << 8);
  stream_.Seek(1, 2);
  return true;
}

bool DatabaseStream::get_dword(uint32_t* value) {
  if (remaining() < 4) return false;
  const uint8_t* p = current();
  *value = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  stream_.Seek(1, 4);
  return true;
}

// A short rest is copied, not refused: with 3 bytes left, a count of 10 copies 3.
uint32_t DatabaseStream::get_bytes(void* bytes, uint32_t count) {
  const uint32_t n = count < remaining() ? count : remaining();
  if (n) {
    std::memcpy(bytes, current(), n);
    stream_.Seek(1, static_cast<int32_t>(n));
  }
  return n;
}

bool DatabaseStream::skip(uint32_t count) {
  if (count > remaining()) return false;
  if (count) stream_.Seek(1, static_cast<int32_t>(count));
  return true;
}

uint32_t DatabaseStream::remaining() const {
  // A position past the end counts as 0 left instead of wrapping to a huge unsigned number.
  const int32_t left = stream_.Length() - stream_.Position();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

const uint8_t* DatabaseStream::current() const { return stream_.Data() ? stream_.Data() + stream_.Position() : nullptr; }

uint32_t DatabaseStream::length() const { return static_cast<uint32_t>(stream_.Length()); }
