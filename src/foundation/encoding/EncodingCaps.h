#pragma once
// What a peer has said about the text encodings it understands: its
// capability list (one byte per entry; low 4 bits 0 = UTF-8, 1 = UTF-16
// big-endian) and the flag bits gathered from the encoded texts it sent.

#include <cstdint>
#include <memory>

#include "foundation/streams/ByteStream.h"

class EncodingCaps {
 public:
  EncodingCaps() = default;
  EncodingCaps(const EncodingCaps&) = delete;
  EncodingCaps& operator=(const EncodingCaps&) = delete;
  virtual ~EncodingCaps() = default;

  bool Utf8Allowed() const { return utf8Allowed_; }
  bool Utf16Allowed() const { return utf16Allowed_; }
  // Bits 4 to 6 of every encoding byte read so far.
  uint8_t PeerFlags() const { return peerFlags_; }

 protected:
  bool utf8Allowed_ = false;
  bool utf16Allowed_ = false;
  uint8_t peerFlags_ = 0;
  std::unique_ptr<ByteStream> capabilities_;
};
