#pragma once
// Reads an answer held in a ByteStream from its read position. Every read
// fails at the end of the data and then leaves its output unchanged.

#include <cstdint>

#include "foundation/streams/ByteStream.h"

class DatabaseStream {
 public:
  explicit DatabaseStream(ByteStream& stream) : stream_(stream) {}
  virtual ~DatabaseStream() = default;

  bool get_byte(uint8_t* value);
  bool get_word(uint16_t* value);
  bool get_dword(uint32_t* value);
  // As many bytes as are left, at most count; the number copied.
  uint32_t get_bytes(void* bytes, uint32_t count);
  // Fails (and stays) when fewer than count bytes are left.
  bool skip(uint32_t count);
  uint32_t remaining() const;
  const uint8_t* current() const;
  uint32_t length() const;

 private:
  ByteStream& stream_;
};
