#include "foundation/Sha1Digest.h"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace {

inline uint32_t Rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Loads a block as sixteen big-endian words.
inline void LoadBlock(const uint8_t* block, uint32_t words[16]) {
  std::memcpy(words, block, kSha1BlockSize);
  SwapWordBytes(words, kSha1BlockSize);
}

}  // namespace

void SwapWordBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t words = (length + 3) / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, bytes + 4 * i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(bytes + 4 * i, &word, 4);
  }
}

void Sha1Block(uint32_t state[5], const uint32_t words[16]) {
  uint32_t w[80];
  std::memcpy(w, words, sizeof(uint32_t) * 16);
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

size_t Sha1WithPrefix(const void* message, size_t length, uint8_t* out, size_t outSize,
                      const uint8_t* prefix, size_t prefixLength) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint32_t words[16];
  uint64_t total = length;
  if (prefix) {
    uint8_t block[kSha1BlockSize] = {};
    size_t counted = std::min(prefixLength, kSha1BlockSize);
    std::memcpy(block, prefix, counted);
    total += counted;
    LoadBlock(block, words);
    Sha1Block(state, words);
    explicit_bzero(block, sizeof block);
  }
  const auto* bytes = static_cast<const uint8_t*>(message);
  size_t whole = length / kSha1BlockSize * kSha1BlockSize;
  for (size_t pos = 0; pos < whole; pos += kSha1BlockSize) {
    LoadBlock(bytes + pos, words);
    Sha1Block(state, words);
  }
  // Padding: 0x80, zeros, and the bit length as a 64-bit big-endian number.
  uint8_t tail[2 * kSha1BlockSize] = {};
  size_t rest = length - whole;
  if (rest) std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  size_t tailSize = rest + 9 <= kSha1BlockSize ? kSha1BlockSize : 2 * kSha1BlockSize;
  uint64_t bits = total * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t pos = 0; pos < tailSize; pos += kSha1BlockSize) {
    LoadBlock(tail + pos, words);
    Sha1Block(state, words);
  }
  explicit_bzero(tail, sizeof tail);
  explicit_bzero(words, sizeof words);

  uint8_t digest[kSha1DigestSize];
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  size_t written = std::min(outSize, kSha1DigestSize);
  if (out && written) std::memcpy(out, digest, written);
  explicit_bzero(digest, sizeof digest);
  return out ? written : 0;
}

size_t HmacSha1Digest(const void* message, size_t length, const void* key, size_t keyLength,
                      uint8_t* out, size_t outSize) {
  uint8_t block[kSha1BlockSize] = {};
  if (keyLength > kSha1BlockSize) {
    Sha1WithPrefix(key, keyLength, block, kSha1DigestSize);
  } else if (keyLength) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t inner[kSha1BlockSize], outer[kSha1BlockSize];
  for (size_t i = 0; i < kSha1BlockSize; ++i) {
    inner[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    outer[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
  }
  uint8_t innerDigest[kSha1DigestSize];
  Sha1WithPrefix(message, length, innerDigest, sizeof innerDigest, inner, sizeof inner);
  size_t written = Sha1WithPrefix(innerDigest, sizeof innerDigest, out, outSize, outer, sizeof outer);
  explicit_bzero(block, sizeof block);
  explicit_bzero(inner, sizeof inner);
  explicit_bzero(outer, sizeof outer);
  explicit_bzero(innerDigest, sizeof innerDigest);
  return written;
}
