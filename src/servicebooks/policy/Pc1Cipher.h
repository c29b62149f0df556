#pragma once
// PC1 stream cipher with a 128-bit key, the obscuring of the local policy
// text file. It hides the file from a casual look and protects nothing: the
// key sits in a setting, and every deciphered line is untrusted text.
//
// All arithmetic is 16-bit. The running state starts anew with each
// cipher object, so one object covers one file from its first byte.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/core/Wipe.h"

class Pc1Cipher {
 public:
  static constexpr size_t kKeySize = 16;

  explicit Pc1Cipher(const uint8_t (&key)[kKeySize]) {
    for (size_t i = 0; i < kKeySize; ++i) {
      key_[i] = key[i];
    }
  }
  Pc1Cipher(const Pc1Cipher&) = delete;
  Pc1Cipher& operator=(const Pc1Cipher&) = delete;
  ~Pc1Cipher() {
    platform::WipeBytes(key_.data(), key_.size());
    platform::WipeBytes(words_.data(), sizeof(words_));
  }

  uint8_t EncipherByte(uint8_t plain) {
    const uint8_t cipher = static_cast<uint8_t>(plain ^ NextKeyByte());
    MixKey(plain);
    return cipher;
  }

  uint8_t DecipherByte(uint8_t cipher) {
    const uint8_t plain = static_cast<uint8_t>(cipher ^ NextKeyByte());
    MixKey(plain);
    return plain;
  }

  void Encipher(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      bytes[i] = EncipherByte(bytes[i]);
    }
  }

  void Decipher(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      bytes[i] = DecipherByte(bytes[i]);
    }
  }

 private:
  uint8_t NextKeyByte() {
    uint16_t r = 0;
    for (unsigned j = 0; j < 8; ++j) {
      uint16_t v = static_cast<uint16_t>((key_[2 * j] << 8) | key_[2 * j + 1]);
      if (j > 0) {
        v = static_cast<uint16_t>(v ^ words_[j - 1]);
      }
      const uint16_t d = static_cast<uint16_t>(0x015Au * v + 0x4E35u * static_cast<uint16_t>(x_ + j) + s_);
      s_ = static_cast<uint16_t>(0x015Au * v);
      words_[j] = static_cast<uint16_t>(0x4E35u * v + 1u);
      x_ = d;
      r = static_cast<uint16_t>(r ^ words_[j] ^ d);
    }
    return static_cast<uint8_t>((r >> 8) ^ (r & 0xFF));
  }

  void MixKey(uint8_t plain) {
    for (auto& byte : key_) {
      byte = static_cast<uint8_t>(byte ^ plain);
    }
  }

  std::array<uint8_t, kKeySize> key_{};
  std::array<uint16_t, 8> words_{};
  uint16_t x_ = 0;
  uint16_t s_ = 0;
};
