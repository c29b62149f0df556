/*
 * Hashes a message with SHA-1 and builds HMAC-SHA1 on top of it. Sha1WithPrefix sends an optional
 * prefix block, the whole blocks of the message and then one or two padded tail blocks through
 * LoadBlock and Sha1Block, all updating one five-word state. HmacSha1Digest calls it twice, with
 * the two key pads as prefixes. Sha1Block takes words that are already byte-swapped, so raw bytes
 * must pass LoadBlock first.
 */
#include "foundation/Sha1Digest.h"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace {

// bits must stay within 1 to 31, as a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t Rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Loads a block as sixteen big-endian words.
inline void LoadBlock(const uint8_t* block, uint32_t words[16]) {
  std::memcpy(words, block, kSha1BlockSize);
  SwapWordBytes(words, kSha1BlockSize);
}

}  // namespace

void SwapWordBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Rounds up to whole words: a length of 5 swaps two words and touches 8 bytes, so the buffer
  // must extend to the next multiple of four.
  size_t words = (length + 3) / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    // Copying through memcpy keeps this valid for a buffer that is not aligned to four bytes.
    std::memcpy(&word, bytes + 4 * i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(bytes + 4 * i, &word, 4);
  }
}

// The rounds are unrolled with a rolling 16-word schedule; the five working
// variables rotate through the macro arguments instead of being moved.
#define SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// f is computed from b before b is rotated, so the two statements cannot change places. wt may be
// expanded only once, because SHA1_W stores into the schedule.
#define SHA1_ROUND(a, b, c, d, e, f, k, wt)      \
  do {                                           \
    e += Rotl(a, 5) + (f) + (k) + (wt);          \
    b = Rotl(b, 30);                             \
  } while (0)
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_R0(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, w[t])
// From round 16 on the schedule word is made in place: t = 16 combines w[13], w[8], w[2] and w[0]
// and overwrites w[0], which no later round needs in its old form.
#define SHA1_R1(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1u, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDCu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6u, SHA1_W(t))
// After five rounds every variable is back in its own position, so these groups can follow each
// other without any moves.
#define SHA1_FIVE(R, t)           \
  R(a, b, c, d, e, (t));          \
  R(e, a, b, c, d, (t) + 1);      \
  R(d, e, a, b, c, (t) + 2);      \
  R(c, d, e, a, b, (t) + 3);      \
  R(b, c, d, e, a, (t) + 4)

void Sha1Block(uint32_t state[5], const uint32_t words[16]) {
  uint32_t w[16];
  // The schedule overwrites its words, so it works on a copy of the caller's block.
  std::memcpy(w, words, sizeof w);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  SHA1_FIVE(SHA1_R0, 0);
  SHA1_FIVE(SHA1_R0, 5);
  SHA1_FIVE(SHA1_R0, 10);
  SHA1_R0(a, b, c, d, e, 15);
  SHA1_R1(e, a, b, c, d, 16);
  SHA1_R1(d, e, a, b, c, 17);
  SHA1_R1(c, d, e, a, b, 18);
  SHA1_R1(b, c, d, e, a, 19);
  SHA1_FIVE(SHA1_R2, 20);
  SHA1_FIVE(SHA1_R2, 25);
  SHA1_FIVE(SHA1_R2, 30);
  SHA1_FIVE(SHA1_R2, 35);
  SHA1_FIVE(SHA1_R3, 40);
  SHA1_FIVE(SHA1_R3, 45);
  SHA1_FIVE(SHA1_R3, 50);
  SHA1_FIVE(SHA1_R3, 55);
  SHA1_FIVE(SHA1_R4, 60);
  SHA1_FIVE(SHA1_R4, 65);
  SHA1_FIVE(SHA1_R4, 70);
  SHA1_FIVE(SHA1_R4, 75);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_ROUND
#undef SHA1_W

size_t Sha1WithPrefix(const void* message, size_t length, uint8_t* out, size_t outSize,
                      const uint8_t* prefix, size_t prefixLength) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint32_t words[16];
  uint64_t total = length;
  if (prefix) {
    uint8_t block[kSha1BlockSize] = {};
    // The prefix takes a whole zero-filled block, but only the bytes copied from it enter the
    // message length. HMAC passes full blocks, where the two agree.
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
  // The 0x80 byte and the length need 9 bytes: a rest of 55 still fits one block, 56 takes two.
  size_t tailSize = rest + 9 <= kSha1BlockSize ? kSha1BlockSize : 2 * kSha1BlockSize;
  uint64_t bits = total * 8;
  // With a full prefix block and a 3-byte message, total is 67 and bits is 536 (0x218), so the
  // last two bytes become 0x02 and 0x18.
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t pos = 0; pos < tailSize; pos += kSha1BlockSize) {
    LoadBlock(tail + pos, words);
    Sha1Block(state, words);
  }
  // explicit_bzero is used because a plain memset of a buffer that is not read again may be
  // optimized away.
  explicit_bzero(tail, sizeof tail);
  explicit_bzero(words, sizeof words);

  uint8_t digest[kSha1DigestSize];
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  // A smaller outSize gives the leading bytes of the digest; a null out gives a return value of 0.
  size_t written = std::min(outSize, kSha1DigestSize);
  if (out && written) std::memcpy(out, digest, written);
  explicit_bzero(digest, sizeof digest);
  return out ? written : 0;
}

size_t HmacSha1Digest(const void* message, size_t length, const void* key, size_t keyLength,
                      uint8_t* out, size_t outSize) {
  uint8_t block[kSha1BlockSize] = {};
  // A key longer than a block is replaced by its digest; in both cases the rest of the block stays
  // zero, as HMAC requires.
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
  // The outer pass hashes the inner digest, so it must come second; only its result is cut to
  // outSize.
  size_t written = Sha1WithPrefix(innerDigest, sizeof innerDigest, out, outSize, outer, sizeof outer);
  explicit_bzero(block, sizeof block);
  explicit_bzero(inner, sizeof inner);
  explicit_bzero(outer, sizeof outer);
  explicit_bzero(innerDigest, sizeof innerDigest);
  return written;
}
