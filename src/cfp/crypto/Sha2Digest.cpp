/*
 * Computes SHA-256 and SHA-224 over one shared context, with the variants differing in their
 * initial state and in how many state words are written out. Updates buffer partial blocks and
 * pass full ones to Sha256Blocks, which picks the SHA instructions or the portable rounds; both
 * give the same state. Finishing pads copies inside the context, so a message can continue after a
 * digest was taken. An Init call must come before the first update. The acceleration switch kept
 * here is also read by the SHA-512 code.
 */
#include "cfp/crypto/Sha2Digest.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cfp/crypto/CpuFeatures.h"

namespace QOR_CFP {
namespace {

constexpr uint32_t kSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kSha224Initial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// The 16-byte alignment is required by the aligned load in Sha256BlocksHardware.
alignas(16) constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31; with 0 the left shift would be by 32, which is undefined.
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// memcpy permits any alignment, and the swap turns the big-endian message word into a
// little-endian host value.
inline uint32_t LoadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Portable SHA-256 compression, rounds unrolled over a rolling 16-word
// schedule; the eight working variables rotate through the macro arguments.
#define S256_CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
// Bitwise majority: c matters only where a or b is set. Bits 1, 0, 1 give 0 | (1 & 1) = 1.
#define S256_MAJ(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))
// Only d and h change in a round. The argument wt must be expanded exactly once, because S256_W
// updates the schedule as it is evaluated.
#define S256_ROUND(a, b, c, d, e, f, g, h, t, wt)                                            \
  do {                                                                                       \
    uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + S256_CH(e, f, g) +    \
                  kK256[t] + (wt);                                                           \
    d += t1;                                                                                 \
    h = t1 + (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + S256_MAJ(a, b, c);             \
  } while (0)
// Slot t & 15 still holds W[t-16], and adding to it in place makes it W[t]. The offsets 14, 9 and
// 1 reach W[t-2], W[t-7] and W[t-15]; for t = 16 these are slots 14, 9 and 1. The words must
// therefore be made in ascending order, once each.
#define S256_W(t)                                                                          \
  (w[(t) & 15] += (Rotr32(w[((t) + 14) & 15], 17) ^ Rotr32(w[((t) + 14) & 15], 19) ^        \
                   (w[((t) + 14) & 15] >> 10)) +                                            \
                  w[((t) + 9) & 15] +                                                       \
                  (Rotr32(w[((t) + 1) & 15], 7) ^ Rotr32(w[((t) + 1) & 15], 18) ^           \
                   (w[((t) + 1) & 15] >> 3)))
// Each round shifts the names by one place, so after eight rounds every variable is back in its
// own role and the next group can start with a again.
#define S256_EIGHT(t, W)                               \
  S256_ROUND(a, b, c, d, e, f, g, h, (t), W((t)));     \
  S256_ROUND(h, a, b, c, d, e, f, g, (t) + 1, W((t) + 1)); \
  S256_ROUND(g, h, a, b, c, d, e, f, (t) + 2, W((t) + 2)); \
  S256_ROUND(f, g, h, a, b, c, d, e, (t) + 3, W((t) + 3)); \
  S256_ROUND(e, f, g, h, a, b, c, d, (t) + 4, W((t) + 4)); \
  S256_ROUND(d, e, f, g, h, a, b, c, (t) + 5, W((t) + 5)); \
  S256_ROUND(c, d, e, f, g, h, a, b, (t) + 6, W((t) + 6)); \
  S256_ROUND(b, c, d, e, f, g, h, a, (t) + 7, W((t) + 7))
#define S256_LOADED(t) w[(t)]

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    S256_EIGHT(0, S256_LOADED);
    S256_EIGHT(8, S256_LOADED);
    // Rounds 0 to 15 used the message words unchanged; from here each round first replaces its
    // slot.
    for (int t = 16; t < 64; t += 16) {
      S256_EIGHT(t, S256_W);
      S256_EIGHT(t + 8, S256_W);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// SHA-256 with the CPU's SHA extensions. The state is kept as the two
// lanes the instructions want (ABEF and CDGH).
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksHardware(uint32_t state[8],
                                                                       const uint8_t* data,
                                                                       size_t blocks) {
  // Reverses the bytes within each 32-bit lane: result byte 0 comes from source byte 3.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The variable names list lanes from high to low, so loading a, b, c, d from memory gives dcba.
  // The shuffles below regroup the eight words into abef and cdgh.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    __m128i m[4];
    // Sixteen groups of four rounds. m is a ring of the last four vectors, which hold 16 schedule
    // words.
    for (int group = 0; group < 16; ++group) {
      __m128i w;
      if (group < 4) {
        w = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
      } else {
        // m[group & 3] holds W[t-16..t-13], the others follow in order.
        __m128i t = _mm_sha256msg1_epu32(m[group & 3], m[(group + 1) & 3]);
        // Picks W[t-7..t-4] out of two neighbouring vectors, where t is 4 * group. For group 4
        // that is W[9..12], used for W[16..19].
        t = _mm_add_epi32(t, _mm_alignr_epi8(m[(group + 3) & 3], m[(group + 2) & 3], 4));
        w = _mm_sha256msg2_epu32(t, m[(group + 3) & 3]);
      }
      // Overwrites the oldest vector, which the first schedule step above had to read before this.
      m[group & 3] = w;
      __m128i k = _mm_add_epi32(
          w, _mm_load_si128(reinterpret_cast<const __m128i*>(&kK256[4 * group])));
      // Two rounds on the low two words of k yield the new ABEF, while the old ABEF becomes CDGH.
      // So the result goes into cdgh and the roles swap; the second call takes the high two words
      // and swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }
  // Undoes the regrouping, back to a to d and e to h in memory order.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

const bool kSha256Hardware = GetCpuFeatures().sha;
// Relaxed order is enough: the flag guards no other data, and a change during a message only
// affects which code handles later calls.
std::atomic<bool> g_accelerationEnabled{true};

void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  if (kSha256Hardware && Sha2AccelerationEnabled())
    Sha256BlocksHardware(state, data, blocks);
  else
    Sha256BlocksPortable(state, data, blocks);
}

int InitVariant(Sha256Context* context, uint32_t variant) {
  if (!context) return 0;
  std::memcpy(context->state, variant ? kSha224Initial : kSha256Initial, sizeof context->state);
  context->bufferedCount = 0;
  context->totalCount = 0;
  // Kept so that a finish with reset restarts the same variant.
  context->variant = variant;
  return 1;
}

int FinalVariant(Sha256Context* context, uint8_t* digest, int reset, size_t words) {
  if (!context || !digest) return 0;
  // Padding and the last compressions touch only the work copies; state, block and counters stay
  // as they were unless reset is set.
  std::memcpy(context->workState, context->state, sizeof context->state);
  uint32_t used = context->bufferedCount;
  std::memcpy(context->workBlock, context->block, used);
  context->workBlock[used++] = 0x80;
  // The marker must leave 8 bytes for the length. 55 buffered bytes make used 56 and fit in one
  // block; 56 make it 57, so this block is zero-filled and a second carries the length.
  if (used > 56) {
    std::memset(context->workBlock + used, 0, 64 - used);
    Sha256Blocks(context->workState, context->workBlock, 1);
    used = 0;
  }
  std::memset(context->workBlock + used, 0, 56 - used);
  StoreBe64(context->workBlock + 56, context->totalCount * 8);
  Sha256Blocks(context->workState, context->workBlock, 1);
  // With 7 words the last state word is left out, which gives the 28 bytes of SHA-224.
  for (size_t i = 0; i < words; ++i) StoreBe32(digest + 4 * i, context->workState[i]);
  if (reset) InitVariant(context, context->variant);
  return 1;
}

}  // namespace

bool Sha256HardwareAvailable() { return kSha256Hardware; }

void SetSha2AccelerationEnabled(bool enabled) {
  g_accelerationEnabled.store(enabled, std::memory_order_relaxed);
}

bool Sha2AccelerationEnabled() { return g_accelerationEnabled.load(std::memory_order_relaxed); }

int Sha256Init(Sha256Context* context) { return InitVariant(context, 0); }
int Sha224Init(Sha256Context* context) { return InitVariant(context, 1); }

int Sha256Update(Sha256Context* context, const void* data, int32_t length) {
  if (!context || !data || length < 0) return 0;
  auto* bytes = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(length);
  context->totalCount += left;
  // A partial block is completed first, to keep the message order. With 60 bytes buffered and 200
  // arriving, 4 complete it, three blocks are hashed in place and 4 bytes remain.
  if (context->bufferedCount > 0) {
    size_t take = std::min<size_t>(64 - context->bufferedCount, left);
    std::memcpy(context->block + context->bufferedCount, bytes, take);
    context->bufferedCount += static_cast<uint32_t>(take);
    bytes += take;
    left -= take;
    // Without this return the code at the end would set bufferedCount to 0 and lose the partial
    // block.
    if (context->bufferedCount < 64) return 1;
    Sha256Blocks(context->state, context->block, 1);
    context->bufferedCount = 0;
  }
  if (left >= 64) {
    Sha256Blocks(context->state, bytes, left / 64);
    // The pointer has to advance before left is cut down to the remainder.
    bytes += left & ~size_t{63};
    left &= 63;
  }
  // The buffer is empty at this point, so the remainder of at most 63 bytes goes to its start.
  std::memcpy(context->block, bytes, left);
  context->bufferedCount = static_cast<uint32_t>(left);
  return 1;
}

int Sha224Update(Sha256Context* context, const void* data, int32_t length) {
  // Compression does not depend on the variant, so one update serves both.
  return Sha256Update(context, data, length);
}

int Sha256Final(Sha256Context* context, uint8_t* digest, int reset) {
  return FinalVariant(context, digest, reset, 8);
}

int Sha224Final(Sha256Context* context, uint8_t* digest, int reset) {
  return FinalVariant(context, digest, reset, 7);
}

int Sha256Digest(Sha256Context* context, const void* data, int32_t length, uint8_t* digest) {
  if (!Sha256Init(context)) return 0;
  // Null data fails here even with length 0, and by then the context has already been initialized
  // anew.
  if (!Sha256Update(context, data, length)) return 0;
  return Sha256Final(context, digest, 1);
}

int Sha224Digest(Sha256Context* context, const void* data, int32_t length, uint8_t* digest) {
  if (!Sha224Init(context)) return 0;
  if (!Sha224Update(context, data, length)) return 0;
  // Reset is set, so after success the context is ready for another SHA-224 message.
  return Sha224Final(context, digest, 1);
}

}  // namespace QOR_CFP
