/*
 * Computes SHA-1 and HMAC-SHA1 in single calls, with no context kept between them. Sha1WithPrefix
 * sets up the five state words, then feeds the optional prefix block, the whole message blocks and
 * the padded tail to Sha1Blocks. That function picks the SHA instructions or the portable rounds
 * on each call; both keep the state in the same layout between calls, so the choice can change in
 * the middle of a message without altering the digest. HMAC is two such hashes, with the padded
 * keys as prefixes. The portable-only flag is the one piece of mutable state shared between
 * threads.
 */
#include "foundation/digest/Sha1Digest.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define LOADER_SHA1_NI 1
#endif

namespace {

// The count must stay within 1 to 31, because a shift by 32 is undefined; the rounds use 1, 5 and
// 30.
inline uint32_t Rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Loads a block as sixteen big-endian words.
inline void LoadBlock(const uint8_t* block, uint32_t words[16]) {
  std::memcpy(words, block, kSha1BlockSize);
  // On a little-endian processor the bytes 61 62 63 80 load as 0x80636261 and become 0x61626380
  // here.
  SwapWordBytes(words, kSha1BlockSize);
}

}  // namespace

void SwapWordBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // A length of 5 gives (5 + 3) / 4 = 2 words, so eight bytes are rewritten; the buffer must reach
  // the next multiple of four.
  size_t words = (length + 3) / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    // Copying through a local word lets the buffer have any alignment.
    std::memcpy(&word, bytes + 4 * i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(bytes + 4 * i, &word, 4);
  }
}

// The rounds are unrolled with a rolling 16-word schedule; the five working
// variables rotate through the macro arguments instead of being moved.
#define SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// The new value is built in e and b is rotated in place, so the next round must be called with the
// names shifted by one, e taking the place of a. wt is expanded exactly once, which matters
// because SHA1_W writes to the schedule.
#define SHA1_ROUND(a, b, c, d, e, f, k, wt)      \
  do {                                           \
    e += Rotl(a, 5) + (f) + (k) + (wt);          \
    b = Rotl(b, 30);                             \
  } while (0)
// Takes the bit of c where b is set and the bit of d elsewhere, without needing an inverted b.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority: a bit is set when at least two of the three inputs have it.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Reads w[t] directly without wrapping the index, so it is valid only for rounds 0 to 15.
#define SHA1_R0(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, w[t])
// Same function and constant as R0, but the word is first derived in the rolling schedule: round
// 16 mixes w[13], w[8], w[2] and w[0] and stores the result over w[0]. Rounds must therefore run
// strictly in order.
#define SHA1_R1(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1u, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDCu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6u, SHA1_W(t))
// Five rounds bring every variable back to its own name, so groups can follow one another with no
// moves between them.
#define SHA1_FIVE(R, t)           \
  R(a, b, c, d, e, (t));          \
  R(e, a, b, c, d, (t) + 1);      \
  R(d, e, a, b, c, (t) + 2);      \
  R(c, d, e, a, b, (t) + 3);      \
  R(b, c, d, e, a, (t) + 4)

namespace {

void Sha1BlockPortable(uint32_t state[5], const uint32_t words[16]) {
  uint32_t w[16];
  // The schedule overwrites its sixteen words as it goes, so it works on a copy and the caller's
  // block stays intact.
  std::memcpy(w, words, sizeof w);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  SHA1_FIVE(SHA1_R0, 0);
  SHA1_FIVE(SHA1_R0, 5);
  SHA1_FIVE(SHA1_R0, 10);
  // The change from message words to derived words falls inside this group of five, so its rounds
  // are written out one by one.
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
  // 80 is a multiple of five, so a to e line up with state[0] to state[4] again when they are
  // added to the incoming state.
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

// Relaxed access is enough: the flag guards no other data, and a thread that sees a change late
// still gets the same digest.
std::atomic<bool> g_portableOnly{false};

#ifdef LOADER_SHA1_NI

// SSE4.1 is required besides SHA because Sha1BlocksNi also uses _mm_extract_epi32. A processor
// that does not report the needed cpuid leaf counts as having no SHA instructions.
bool DetectShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_SHA) != 0;
}

bool HasShaInstructions() {
  // cpuid is slow, so it is asked once; initialisation of a local static is thread-safe.
  static const bool has = DetectShaInstructions();
  return has;
}

// The 80 rounds of a block as twenty steps of four. a, b, c, d stay in one
// register that each sha1rnds4 updates in place, so the chain of rounds
// holds nothing else; the copy that the next step's sha1nexte needs
// alternates between two registers, and the message schedule runs beside
// it. Written as one asm block, since compilers rotate the registers and
// put moves into that chain.
//
// Message bytes are big-endian words: each 16 bytes reversed puts the first
// word in the top lane. A block of words in memory order only needs its
// four words reversed.
template <bool kBigEndianBytes>
__attribute__((target("sha,sse4.1"))) void Sha1BlocksNi(uint32_t state[5], const void* data, size_t count) {
  const __m128i order = kBigEndianBytes ? _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL)
                                        : _mm_set_epi64x(0x0302010007060504LL, 0x0b0a09080f0e0d0cLL);
  // 0x1B reverses the four lanes, putting state[0] in the top lane, where the SHA instructions
  // expect a.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // e also belongs in the top lane. The zeros below it let the first paddd add e to word 0 alone
  // and leave words 1 to 3 unchanged.
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  const auto* p = static_cast<const __m128i*>(data);
  for (size_t block = 0; block < count; ++block, p += 4) {
    // Both are needed after the 80 rounds, when the block's input state is added to the result.
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p), order);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), order);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), order);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), order);
    __m128i e1;
    // The sha1rnds4 immediate selects the function and constant: 0 for rounds 0 to 19, then 1, 2
    // and 3 for twenty rounds each. sha1msg1, pxor and sha1msg2 turn m0 from words 0 to 3 into
    // words 16 to 19 before the fifth step takes it, and the other registers follow in turn. e1 is
    // marked early-clobber because it is written while message inputs are still to be read.
    asm(
      "paddd %[m0], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1rnds4 $0, %[e0], %[abcd]\n\t"
      "sha1nexte %[m1], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1rnds4 $0, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m1], %[m0]\n\t"
      "sha1nexte %[m2], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1rnds4 $0, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m2], %[m1]\n\t"
      "pxor %[m2], %[m0]\n\t"
      "sha1nexte %[m3], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m3], %[m0]\n\t"
      "sha1rnds4 $0, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m3], %[m2]\n\t"
      "pxor %[m3], %[m1]\n\t"
      "sha1nexte %[m0], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m0], %[m1]\n\t"
      "sha1rnds4 $0, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m0], %[m3]\n\t"
      "pxor %[m0], %[m2]\n\t"
      "sha1nexte %[m1], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m1], %[m2]\n\t"
      "sha1rnds4 $1, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m1], %[m0]\n\t"
      "pxor %[m1], %[m3]\n\t"
      "sha1nexte %[m2], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m2], %[m3]\n\t"
      "sha1rnds4 $1, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m2], %[m1]\n\t"
      "pxor %[m2], %[m0]\n\t"
      "sha1nexte %[m3], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m3], %[m0]\n\t"
      "sha1rnds4 $1, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m3], %[m2]\n\t"
      "pxor %[m3], %[m1]\n\t"
      "sha1nexte %[m0], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m0], %[m1]\n\t"
      "sha1rnds4 $1, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m0], %[m3]\n\t"
      "pxor %[m0], %[m2]\n\t"
      "sha1nexte %[m1], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m1], %[m2]\n\t"
      "sha1rnds4 $1, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m1], %[m0]\n\t"
      "pxor %[m1], %[m3]\n\t"
      "sha1nexte %[m2], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m2], %[m3]\n\t"
      "sha1rnds4 $2, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m2], %[m1]\n\t"
      "pxor %[m2], %[m0]\n\t"
      "sha1nexte %[m3], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m3], %[m0]\n\t"
      "sha1rnds4 $2, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m3], %[m2]\n\t"
      "pxor %[m3], %[m1]\n\t"
      "sha1nexte %[m0], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m0], %[m1]\n\t"
      "sha1rnds4 $2, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m0], %[m3]\n\t"
      "pxor %[m0], %[m2]\n\t"
      "sha1nexte %[m1], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m1], %[m2]\n\t"
      "sha1rnds4 $2, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m1], %[m0]\n\t"
      "pxor %[m1], %[m3]\n\t"
      "sha1nexte %[m2], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m2], %[m3]\n\t"
      "sha1rnds4 $2, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m2], %[m1]\n\t"
      "pxor %[m2], %[m0]\n\t"
      "sha1nexte %[m3], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m3], %[m0]\n\t"
      "sha1rnds4 $3, %[e1], %[abcd]\n\t"
      "sha1msg1 %[m3], %[m2]\n\t"
      "pxor %[m3], %[m1]\n\t"
      "sha1nexte %[m0], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m0], %[m1]\n\t"
      "sha1rnds4 $3, %[e0], %[abcd]\n\t"
      "sha1msg1 %[m0], %[m3]\n\t"
      "pxor %[m0], %[m2]\n\t"
      "sha1nexte %[m1], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1msg2 %[m1], %[m2]\n\t"
      "sha1rnds4 $3, %[e1], %[abcd]\n\t"
      "pxor %[m1], %[m3]\n\t"
      "sha1nexte %[m2], %[e0]\n\t"
      "movdqa %[abcd], %[e1]\n\t"
      "sha1msg2 %[m2], %[m3]\n\t"
      "sha1rnds4 $3, %[e0], %[abcd]\n\t"
      "sha1nexte %[m3], %[e1]\n\t"
      "movdqa %[abcd], %[e0]\n\t"
      "sha1rnds4 $3, %[e1], %[abcd]\n\t"
      : [abcd] "+x"(abcd), [e0] "+x"(e0), [e1] "=&x"(e1), [m0] "+x"(m0), [m1] "+x"(m1), [m2] "+x"(m2),
        [m3] "+x"(m3));
    // e0 holds a, b, c, d as they were before the last step.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    // Only a to d are added here; the sha1nexte above has already rotated the old a by 30 and
    // added it to the saved e.
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  // Undoes the lane reversal made on entry.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}


#endif

bool UseShaInstructions() {
#ifdef LOADER_SHA1_NI
  // The flag can only turn the instructions off; clearing it never enables them on a processor
  // that lacks them.
  return HasShaInstructions() && !g_portableOnly.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Compresses count blocks of message bytes.
void Sha1Blocks(uint32_t state[5], const uint8_t* bytes, size_t count) {
#ifdef LOADER_SHA1_NI
  if (UseShaInstructions()) {
    // All blocks go in one call, so the state stays in registers from one block to the next.
    Sha1BlocksNi<true>(state, bytes, count);
    return;
  }
#endif
  uint32_t words[16];
  for (size_t block = 0; block < count; ++block) {
    LoadBlock(bytes + block * kSha1BlockSize, words);
    Sha1BlockPortable(state, words);
  }
  // The last block may hold key material. explicit_bzero is used because a plain memset on a
  // buffer about to go out of scope may be optimised away.
  explicit_bzero(words, sizeof words);
}

}  // namespace

// Takes words that are already in native order; a caller holding message bytes must run
// SwapWordBytes over them first.
void Sha1Block(uint32_t state[5], const uint32_t words[16]) {
#ifdef LOADER_SHA1_NI
  if (UseShaInstructions()) {
    Sha1BlocksNi<false>(state, words, 1);
    return;
  }
#endif
  Sha1BlockPortable(state, words);
}

bool Sha1UsesCpuInstructions() { return UseShaInstructions(); }

void SetSha1PortableOnly(bool portableOnly) { g_portableOnly.store(portableOnly, std::memory_order_relaxed); }

size_t Sha1WithPrefix(const void* message, size_t length, uint8_t* out, size_t outSize,
                      const uint8_t* prefix, size_t prefixLength) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t total = length;
  if (prefix) {
    uint8_t block[kSha1BlockSize] = {};
    // The zero-filled block is compressed whole, but only these bytes enter the length. A 10-byte
    // prefix adds 10 to the total, so only a full 64-byte prefix gives the plain SHA-1 of prefix
    // and message joined.
    size_t counted = std::min(prefixLength, kSha1BlockSize);
    std::memcpy(block, prefix, counted);
    total += counted;
    Sha1Blocks(state, block, 1);
    explicit_bzero(block, sizeof block);
  }
  const auto* bytes = static_cast<const uint8_t*>(message);
  size_t whole = length / kSha1BlockSize * kSha1BlockSize;
  // With length 0 no block is read here and the copy below is skipped, so message may then be
  // null.
  Sha1Blocks(state, bytes, whole / kSha1BlockSize);
  // Padding: 0x80, zeros, and the bit length as a 64-bit big-endian number.
  uint8_t tail[2 * kSha1BlockSize] = {};
  size_t rest = length - whole;
  if (rest) std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  // The marker and the length need nine bytes: a rest of 55 still fits one block, while 56 takes
  // two.
  size_t tailSize = rest + 9 <= kSha1BlockSize ? kSha1BlockSize : 2 * kSha1BlockSize;
  uint64_t bits = total * 8;
  // For the three bytes "abc" without a prefix, bits is 24, so tail[3] is 0x80, tail[63] is 0x18
  // and the bytes between are zero.
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Sha1Blocks(state, tail, tailSize / kSha1BlockSize);
  explicit_bzero(tail, sizeof tail);

  uint8_t digest[kSha1DigestSize];
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  // A smaller buffer gets the leading bytes of the digest.
  size_t written = std::min(outSize, kSha1DigestSize);
  if (out && written) std::memcpy(out, digest, written);
  explicit_bzero(digest, sizeof digest);
  return out ? written : 0;
}

// Hashes the inner pad with the message, then the outer pad with that digest. out is written only
// in the last step, after message and key have been read, so it may overlap either.
size_t HmacSha1Digest(const void* message, size_t length, const void* key, size_t keyLength,
                      uint8_t* out, size_t outSize) {
  uint8_t block[kSha1BlockSize] = {};
  if (keyLength > kSha1BlockSize) {
    // Only 20 bytes are replaced; the rest of the block keeps its zeros, as it does for a short
    // key. A key of exactly 64 bytes is used unchanged.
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
  // Both pads count as full prefixes, so this hash covers 64 + 20 = 84 bytes.
  size_t written = Sha1WithPrefix(innerDigest, sizeof innerDigest, out, outSize, outer, sizeof outer);
  // Each pad is the key block under a fixed XOR and would give the key away, so the pads are wiped
  // along with it.
  explicit_bzero(block, sizeof block);
  explicit_bzero(inner, sizeof inner);
  explicit_bzero(outer, sizeof outer);
  explicit_bzero(innerDigest, sizeof innerDigest);
  return written;
}
