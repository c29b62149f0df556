// SHA-512 in one call. No SHA-512 instructions are assumed: portable rounds
// over a rolling 16-word schedule, and where the CPU has AVX2 and BMI2 the
// schedule of two blocks at a time in vector registers beside rounds in
// BMI instructions.

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "cfp/crypto/CpuFeatures.h"
#include "cfp/crypto/Sha2Digest.h"

namespace QOR_CFP {
namespace {

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

constexpr uint64_t kSha512Initial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline void AddToState(uint64_t state[8], uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                       uint64_t e, uint64_t f, uint64_t g, uint64_t h) {
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

#define S512_ROUND(a, b, c, d, e, f, g, h, t, wt)                                         \
  do {                                                                                    \
    uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((g) ^ ((e) & ((f) ^ (g)))) + \
                  kK512[t] + (wt);                                                        \
    d += t1;                                                                              \
    h = t1 + (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + (((a) & (b)) | ((c) & ((a) | (b)))); \
  } while (0)
#define S512_W(t)                                                                         \
  (w[(t) & 15] += (Rotr(w[((t) + 14) & 15], 19) ^ Rotr(w[((t) + 14) & 15], 61) ^          \
                   (w[((t) + 14) & 15] >> 6)) +                                           \
                  w[((t) + 9) & 15] +                                                     \
                  (Rotr(w[((t) + 1) & 15], 1) ^ Rotr(w[((t) + 1) & 15], 8) ^              \
                   (w[((t) + 1) & 15] >> 7)))
#define S512_LOADED(t) w[(t)]
#define S512_EIGHT(t, W)                                   \
  S512_ROUND(a, b, c, d, e, f, g, h, (t), W((t)));         \
  S512_ROUND(h, a, b, c, d, e, f, g, (t) + 1, W((t) + 1)); \
  S512_ROUND(g, h, a, b, c, d, e, f, (t) + 2, W((t) + 2)); \
  S512_ROUND(f, g, h, a, b, c, d, e, (t) + 3, W((t) + 3)); \
  S512_ROUND(e, f, g, h, a, b, c, d, (t) + 4, W((t) + 4)); \
  S512_ROUND(d, e, f, g, h, a, b, c, (t) + 5, W((t) + 5)); \
  S512_ROUND(c, d, e, f, g, h, a, b, (t) + 6, W((t) + 6)); \
  S512_ROUND(b, c, d, e, f, g, h, a, (t) + 7, W((t) + 7))

void Sha512BlocksPortable(uint64_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe64(data + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    S512_EIGHT(0, S512_LOADED);
    S512_EIGHT(8, S512_LOADED);
    for (int t = 16; t < 80; t += 16) {
      S512_EIGHT(t, S512_W);
      S512_EIGHT(t + 8, S512_W);
    }
    AddToState(state, a, b, c, d, e, f, g, h);
  }
}

// One round in BMI1/BMI2 instructions (rorx, andn), written out because
// compilers spend several register copies per round here. x holds b ^ c of
// this round and receives a ^ b for the next; the caller swaps x and y.
// Forms that shorten the path from e to the next e by one step take four
// more instructions and lose when another thread shares the core.
#define S512_ROUND_ASM(a, b, c, d, e, f, g, h, wk, x, y)            \
  __asm__("add %[rw], %[rh]\n\t"                                      \
          "rorx $14, %[re], %[rt0]\n\t"                               \
          "rorx $18, %[re], %[rt1]\n\t"                               \
          "xor %[rt1], %[rt0]\n\t"                                    \
          "rorx $41, %[re], %[rt1]\n\t"                               \
          "xor %[rt1], %[rt0]\n\t"                                    \
          "andn %[rg], %[re], %[rt1]\n\t"                             \
          "add %[rt1], %[rh]\n\t"                                     \
          "mov %[rf], %[rt1]\n\t"                                     \
          "and %[re], %[rt1]\n\t"                                     \
          "add %[rt1], %[rh]\n\t"                                     \
          "add %[rt0], %[rh]\n\t"                                     \
          "add %[rh], %[rd]\n\t"                                      \
          "rorx $28, %[ra], %[rt0]\n\t"                               \
          "rorx $34, %[ra], %[rt1]\n\t"                               \
          "xor %[rt1], %[rt0]\n\t"                                    \
          "rorx $39, %[ra], %[rt1]\n\t"                               \
          "xor %[rt1], %[rt0]\n\t"                                    \
          "add %[rt0], %[rh]\n\t"                                     \
          "mov %[ra], %[ry]\n\t"                                      \
          "xor %[rb], %[ry]\n\t"                                      \
          "and %[ry], %[rx]\n\t"                                      \
          "xor %[rb], %[rx]\n\t"                                      \
          "add %[rx], %[rh]"                                          \
          : [rh] "+r"(h), [rd] "+r"(d), [rx] "+r"(x), [ry] "=&r"(y),    \
            [rt0] "=&r"(t0), [rt1] "=&r"(t1)                          \
          : [ra] "r"(a), [rb] "r"(b), [re] "r"(e), [rf] "r"(f), [rg] "r"(g), \
            [rw] "m"(wk)                                             \
          : "cc")

// The message schedule of two blocks at once, one block per 128-bit lane,
// two words per step (W[t+1] needs W[t-1], not W[t]). Step j (0 to 39)
// stores W + K for t = 2j and 2j + 1 of the first block, then of the
// second, into out[j] with one store. The window keeps the last eight
// steps' W twice over (entries s and s + 8 with s = j & 7), so a step reads
// it at fixed offsets from entry s.
using PairSchedule = uint64_t[40][4];

__attribute__((target("avx2"), always_inline)) inline void StoreWk(int j, __m256i w,
                                                                  PairSchedule& out) {
  const __m256i k =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK512[2 * j])));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out[j]), _mm256_add_epi64(w, k));
}

// Words 2j and 2j + 1 of both blocks, from the message.
__attribute__((target("avx2"), always_inline)) inline __m256i LoadWords(int j,
                                                                       const uint8_t* first,
                                                                       const uint8_t* second) {
  const __m256i byteSwap =
      _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                      14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_shuffle_epi8(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + 16 * j),
                          reinterpret_cast<const __m128i*>(first + 16 * j)),
      byteSwap);
}

// W[t], W[t+1] of both blocks from the words of steps before: w16 holds
// W[t-16], W[t-15]; w14 W[t-14], W[t-13]; w8, w6 and w2 likewise.
__attribute__((target("avx2"), always_inline)) inline __m256i ComputeWords(
    __m256i w16, __m256i w14, __m256i w8, __m256i w6, __m256i w2) {
  const __m256i w15 = _mm256_alignr_epi8(w14, w16, 8);
  const __m256i w7 = _mm256_alignr_epi8(w6, w8, 8);
  const __m256i s0 = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_or_si256(_mm256_srli_epi64(w15, 1), _mm256_slli_epi64(w15, 63)),
                       _mm256_or_si256(_mm256_srli_epi64(w15, 8), _mm256_slli_epi64(w15, 56))),
      _mm256_srli_epi64(w15, 7));
  const __m256i s1 = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_or_si256(_mm256_srli_epi64(w2, 19), _mm256_slli_epi64(w2, 45)),
                       _mm256_or_si256(_mm256_srli_epi64(w2, 61), _mm256_slli_epi64(w2, 3))),
      _mm256_srli_epi64(w2, 6));
  // s1 last: it waits for the previous step, the rest does not.
  return _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(w16, s0), w7), s1);
}

// Steps between the rounds, on a window in memory.
__attribute__((target("avx2"), always_inline)) inline void StoreStep(int j, __m256i w,
                                                                    __m256i* window,
                                                                    PairSchedule& out) {
  window[j & 7] = w;
  window[(j & 7) + 8] = w;
  StoreWk(j, w, out);
}

__attribute__((target("avx2"), always_inline)) inline void LoadStep(int j, const uint8_t* first,
                                                                   const uint8_t* second,
                                                                   __m256i* window,
                                                                   PairSchedule& out) {
  StoreStep(j, LoadWords(j, first, second), window, out);
}

__attribute__((target("avx2"), always_inline)) inline void ComputeStep(int j, __m256i* window,
                                                                      PairSchedule& out) {
  const __m256i* p = window + (j & 7);
  StoreStep(j, ComputeWords(p[0], p[1], p[4], p[5], p[7]), window, out);
}

// The first pair's schedule has no rounds to hide behind; its steps form
// one chain, so the window stays in registers here.
__attribute__((target("avx2"), always_inline)) inline void FirstPairSchedule(
    const uint8_t* first, const uint8_t* second, __m256i* window, PairSchedule& out) {
  __m256i w[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    w[j] = LoadWords(j, first, second);
    StoreWk(j, w[j], out);
  }
#pragma GCC unroll 32
  for (int j = 8; j < 40; ++j) {
    w[j & 7] = ComputeWords(w[j & 7], w[(j + 1) & 7], w[(j + 4) & 7], w[(j + 5) & 7],
                            w[(j + 7) & 7]);
    StoreWk(j, w[j & 7], out);
  }
  // Step 32 + s sits in entry s.
  for (int s = 0; s < 8; ++s) window[s] = window[s + 8] = w[s];
}

// The blocks of a message: the whole blocks in place, then the padded
// tail from the caller's buffer.
struct BlockSequence {
  const uint8_t* data;
  size_t whole;
  const uint8_t* tail;
  size_t count;
  const uint8_t* At(size_t i) const { return i < whole ? data + 128 * i : tail + 128 * (i - whole); }
  // Past the end: the last block, read for a schedule nobody uses.
  const uint8_t* AtOrLast(size_t i) const { return At(i < count ? i : count - 1); }
};

// Blocks in pairs; the schedule of the first pair is made before any
// round. Each block of a pair makes half the schedule of the next pair
// between its rounds (the first block loads the words and makes steps 8 to
// 23, the second steps 24 to 39), so the vector units work while the
// scalar rounds do, and one copy of the 80 rounds serves every block (a
// copy per kind of block made the code too big to run at full speed).
__attribute__((target("avx2,bmi,bmi2"))) void Sha512BlocksVector(uint64_t state[8],
                                                                 const BlockSequence& blocks) {
  alignas(32) PairSchedule wk[2];
  __m256i window[16];
  FirstPairSchedule(blocks.At(0), blocks.AtOrLast(1), window, wk[0]);
  // Fixed registers: the rounds rename a to h by position, so nothing
  // needs copying between them.
  register uint64_t a __asm__("r8") = state[0];
  register uint64_t b __asm__("r9") = state[1];
  register uint64_t c __asm__("r10") = state[2];
  register uint64_t d __asm__("r11") = state[3];
  register uint64_t e __asm__("r12") = state[4];
  register uint64_t f __asm__("r13") = state[5];
  register uint64_t g __asm__("r14") = state[6];
  register uint64_t h __asm__("r15") = state[7];
  register uint64_t t0 __asm__("rax");
  register uint64_t t1 __asm__("rdx");
  register uint64_t x __asm__("rbx");
  register uint64_t y __asm__("rcx");
  for (size_t i = 0; i < blocks.count; ++i) {
    const size_t lane = i & 1;
    const size_t pair = (i >> 1) & 1;
    // W + K of round t at v[4 * (t / 2) + (t & 1)].
    const uint64_t* v = &wk[pair][0][2 * lane];
    PairSchedule& next = wk[pair ^ 1];
    if (lane == 0) {
      const uint8_t* first = blocks.AtOrLast(i + 2);
      const uint8_t* second = blocks.AtOrLast(i + 3);
      for (int j = 0; j < 8; ++j) LoadStep(j, first, second, window, next);
    }
    int j = lane ? 24 : 8;
    x = b ^ c;
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) {
      const uint64_t* vt = v + 2 * t;
      const bool steps = t < 64;
      S512_ROUND_ASM(a, b, c, d, e, f, g, h, vt[0], x, y);
      S512_ROUND_ASM(h, a, b, c, d, e, f, g, vt[1], y, x);
      if (steps) ComputeStep(j, window, next);
      S512_ROUND_ASM(g, h, a, b, c, d, e, f, vt[4], x, y);
      S512_ROUND_ASM(f, g, h, a, b, c, d, e, vt[5], y, x);
      S512_ROUND_ASM(e, f, g, h, a, b, c, d, vt[8], x, y);
      S512_ROUND_ASM(d, e, f, g, h, a, b, c, vt[9], y, x);
      if (steps) ComputeStep(j + 1, window, next);
      S512_ROUND_ASM(c, d, e, f, g, h, a, b, vt[12], x, y);
      S512_ROUND_ASM(b, c, d, e, f, g, h, a, vt[13], y, x);
      j += 2;
    }
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
    f = state[5] += f;
    g = state[6] += g;
    h = state[7] += h;
  }
}

const bool kVector = GetCpuFeatures().avx2;

// Whole blocks in place; the vector schedule from three blocks on, as in
// the one-call form.
void Sha512Blocks(uint64_t state[8], const uint8_t* data, size_t blocks) {
  if (blocks > 2 && kVector && Sha2AccelerationEnabled())
    Sha512BlocksVector(state, BlockSequence{data, blocks, nullptr, blocks});
  else
    Sha512BlocksPortable(state, data, blocks);
}

void StoreDigest(const uint64_t state[8], uint8_t* digest) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) digest[8 * i + j] = static_cast<uint8_t>(state[i] >> (56 - 8 * j));
}

}  // namespace

bool Sha512VectorAvailable() { return kVector; }

void Sha512Digest(size_t length, const void* data, uint8_t* digest) {
  auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t state[8];
  std::memcpy(state, kSha512Initial, sizeof state);
  const size_t whole = length / 128;
  const size_t rest = length % 128;
  uint8_t block[256] = {};
  if (rest) std::memcpy(block, bytes + whole * 128, rest);
  block[rest] = 0x80;
  const size_t tailBlocks = rest + 17 > 128 ? 2 : 1;
  // The bit count as a 128-bit big-endian number.
  uint64_t bitsHigh = static_cast<uint64_t>(length) >> 61;
  uint64_t bitsLow = static_cast<uint64_t>(length) << 3;
  for (int i = 0; i < 8; ++i) {
    block[tailBlocks * 128 - 16 + i] = static_cast<uint8_t>(bitsHigh >> (56 - 8 * i));
    block[tailBlocks * 128 - 8 + i] = static_cast<uint8_t>(bitsLow >> (56 - 8 * i));
  }
  const size_t count = whole + tailBlocks;
  // One or two blocks do not repay the first pair's schedule, which has no
  // rounds to overlap with.
  if (count > 2 && kVector && Sha2AccelerationEnabled()) {
    Sha512BlocksVector(state, BlockSequence{bytes, whole, block, count});
  } else {
    if (whole) Sha512BlocksPortable(state, bytes, whole);
    Sha512BlocksPortable(state, block, tailBlocks);
  }
  StoreDigest(state, digest);
}

int Sha512Init(Sha512Context* context) {
  if (!context) return 0;
  std::memcpy(context->state, kSha512Initial, sizeof context->state);
  context->totalCount = 0;
  context->bufferedCount = 0;
  context->reserved = 0;
  return 1;
}

int Sha512Update(Sha512Context* context, const void* data, int32_t length) {
  if (!context || !data || length < 0) return 0;
  auto* bytes = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(length);
  context->totalCount += left;
  if (context->bufferedCount > 0) {
    size_t take = std::min<size_t>(128 - context->bufferedCount, left);
    std::memcpy(context->block + context->bufferedCount, bytes, take);
    context->bufferedCount += static_cast<uint32_t>(take);
    bytes += take;
    left -= take;
    if (context->bufferedCount < 128) return 1;
    Sha512BlocksPortable(context->state, context->block, 1);
    context->bufferedCount = 0;
  }
  if (left >= 128) {
    Sha512Blocks(context->state, bytes, left / 128);
    bytes += left & ~size_t{127};
    left &= 127;
  }
  std::memcpy(context->block, bytes, left);
  context->bufferedCount = static_cast<uint32_t>(left);
  return 1;
}

int Sha512Final(Sha512Context* context, uint8_t* digest, int reset) {
  if (!context || !digest) return 0;
  // The padding goes into copies so the running state stays usable.
  uint64_t state[8];
  std::memcpy(state, context->state, sizeof state);
  uint8_t block[256] = {};
  const size_t rest = context->bufferedCount;
  std::memcpy(block, context->block, rest);
  block[rest] = 0x80;
  const size_t tailBlocks = rest + 17 > 128 ? 2 : 1;
  const uint64_t bitsHigh = context->totalCount >> 61;
  const uint64_t bitsLow = context->totalCount << 3;
  for (int i = 0; i < 8; ++i) {
    block[tailBlocks * 128 - 16 + i] = static_cast<uint8_t>(bitsHigh >> (56 - 8 * i));
    block[tailBlocks * 128 - 8 + i] = static_cast<uint8_t>(bitsLow >> (56 - 8 * i));
  }
  Sha512BlocksPortable(state, block, tailBlocks);
  StoreDigest(state, digest);
  if (reset) Sha512Init(context);
  return 1;
}

}  // namespace QOR_CFP
