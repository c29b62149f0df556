#include "foundation/digest/Crc.h"

#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define LOADER_CRC_CLMUL 1
#endif

namespace {

constexpr uint64_t kCrc64Reflected = 0xC96C5795D7870F42ULL;
constexpr uint32_t kCrc32Reflected = 0xEDB88320U;

// Slicing by eight: table[k][n] is the CRC of byte n followed by k zero
// bytes, so eight bytes cost eight independent lookups.
template <typename T>
constexpr std::array<std::array<T, 256>, 8> MakeSlicingTables(T polynomial) {
  std::array<std::array<T, 256>, 8> tables{};
  for (unsigned n = 0; n < 256; ++n) {
    T value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
    tables[0][n] = value;
  }
  for (unsigned n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k)
      tables[k][n] = tables[0][tables[k - 1][n] & 0xFF] ^ (tables[k - 1][n] >> 8);
  return tables;
}

constexpr auto kCrc64Tables = MakeSlicingTables<uint64_t>(kCrc64Reflected);
constexpr auto kCrc32Tables = MakeSlicingTables<uint32_t>(kCrc32Reflected);

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

template <typename T>
T Slicing(const std::array<std::array<T, 256>, 8>& t, T value, const uint8_t* bytes, size_t length) {
  for (; length >= 8; bytes += 8, length -= 8) {
    uint64_t v = LoadLittle64(bytes) ^ value;
    value = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
            t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
  }
  for (; length; ++bytes, --length) value = t[0][(value ^ *bytes) & 0xFF] ^ (value >> 8);
  return value;
}

uint32_t Crc32Slicing(uint32_t value, const uint8_t* bytes, size_t length) {
  return Slicing(kCrc32Tables, value, bytes, length);
}

uint64_t Crc64Slicing(uint64_t value, const uint8_t* bytes, size_t length) {
  return Slicing(kCrc64Tables, value, bytes, length);
}

std::atomic<bool> g_portableOnly{false};

// Below this the set-up of the folding costs more than the table.
constexpr size_t kFoldThreshold = 128;

#ifdef LOADER_CRC_CLMUL

// Folding with carry-less multiplies. A 16-byte register loaded little
// endian holds a reflected polynomial Q of degree < 128: its low quadword is
// the upper half Q1, the high quadword the lower half Q0. Moving Q forward
// by D bits means Q1*x^(D+64) + Q0*x^D, reduced mod P. A carry-less product
// of two reflected quadwords comes out one bit short, so the constants are
// x^(D+63) mod P and x^(D-1) mod P, reflected into 64 bits. What is left
// after folding is congruent to the input, so the table finishes the last
// 16 bytes and the tail from a zero register.

// x^n mod P for the width-bit polynomial whose terms below x^width are given
// in normal (unreflected) order.
constexpr uint64_t PowerModulo(unsigned n, uint64_t polynomial, unsigned width) {
  const uint64_t top = uint64_t{1} << (width - 1);
  const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  uint64_t value = 1;  // x^0
  for (unsigned i = 0; i < n; ++i) value = ((value & top) ? (value << 1) ^ polynomial : value << 1) & mask;
  return value;
}

constexpr uint64_t Reflect64(uint64_t value) {
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i)
    if (value & (uint64_t{1} << i)) out |= uint64_t{1} << (63 - i);
  return out;
}

struct FoldConstants {
  uint64_t by4High, by4Low;  // 512-bit distance
  uint64_t by1High, by1Low;  // 128-bit distance
};

constexpr FoldConstants MakeFoldConstants(uint64_t polynomial, unsigned width) {
  return {Reflect64(PowerModulo(512 + 63, polynomial, width)), Reflect64(PowerModulo(512 - 1, polynomial, width)),
          Reflect64(PowerModulo(128 + 63, polynomial, width)), Reflect64(PowerModulo(128 - 1, polynomial, width))};
}

constexpr FoldConstants kCrc32Fold = MakeFoldConstants(0x04C11DB7u, 32);
constexpr FoldConstants kCrc64Fold = MakeFoldConstants(0x42F0E1EBA9EA3693ULL, 64);

bool DetectCarrylessMultiply() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
}

bool HasCarrylessMultiply() {
  static const bool has = DetectCarrylessMultiply();
  return has;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i high = _mm_clmulepi64_si128(x, k, 0x00);  // Q1 * (x^(D+63) mod P)
  __m128i low = _mm_clmulepi64_si128(x, k, 0x11);   // Q0 * (x^(D-1) mod P)
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folds bytes (at least 64) down to 16 bytes congruent to them with the
// running value xored into the first bytes; returns the bytes consumed.
__attribute__((target("pclmul,sse4.1"))) size_t FoldBlocks(const FoldConstants& c, uint64_t value,
                                                           const uint8_t* bytes, size_t length,
                                                           uint8_t folded[16]) {
  const auto* p = reinterpret_cast<const __m128i*>(bytes);
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi64_si128(static_cast<long long>(value)));
  __m128i x1 = _mm_loadu_si128(p + 1);
  __m128i x2 = _mm_loadu_si128(p + 2);
  __m128i x3 = _mm_loadu_si128(p + 3);
  size_t done = 64;
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(c.by4Low), static_cast<long long>(c.by4High));
  for (; length - done >= 64; done += 64) {
    p = reinterpret_cast<const __m128i*>(bytes + done);
    x0 = Fold(x0, k4, _mm_loadu_si128(p));
    x1 = Fold(x1, k4, _mm_loadu_si128(p + 1));
    x2 = Fold(x2, k4, _mm_loadu_si128(p + 2));
    x3 = Fold(x3, k4, _mm_loadu_si128(p + 3));
  }
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(c.by1Low), static_cast<long long>(c.by1High));
  __m128i x = Fold(x0, k1, x1);
  x = Fold(x, k1, x2);
  x = Fold(x, k1, x3);
  for (; length - done >= 16; done += 16)
    x = Fold(x, k1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return done;
}

#endif

bool UseCarrylessMultiply(size_t length) {
#ifdef LOADER_CRC_CLMUL
  return length >= kFoldThreshold && HasCarrylessMultiply() && !g_portableOnly.load(std::memory_order_relaxed);
#else
  (void)length;
  return false;
#endif
}

}  // namespace

uint64_t UpdateCrc64(uint64_t value, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
#ifdef LOADER_CRC_CLMUL
  if (UseCarrylessMultiply(length)) {
    uint8_t folded[16];
    size_t done = FoldBlocks(kCrc64Fold, value, bytes, length, folded);
    value = Crc64Slicing(0, folded, sizeof folded);
    return Crc64Slicing(value, bytes + done, length - done);
  }
#endif
  return Crc64Slicing(value, bytes, length);
}

uint64_t CalcCrc64(const void* data, uint32_t length) {
  return ~UpdateCrc64(~0ULL, data, length);
}

uint64_t CalcCrc64Plain(const void* data, uint32_t length) {
  return UpdateCrc64(0, data, length);
}

uint32_t UpdateCrc32(uint32_t value, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
#ifdef LOADER_CRC_CLMUL
  if (UseCarrylessMultiply(length)) {
    uint8_t folded[16];
    size_t done = FoldBlocks(kCrc32Fold, value, bytes, length, folded);
    value = Crc32Slicing(0, folded, sizeof folded);
    return Crc32Slicing(value, bytes + done, length - done);
  }
#endif
  return Crc32Slicing(value, bytes, length);
}

bool CrcUsesCarrylessMultiply() { return UseCarrylessMultiply(kFoldThreshold); }

void SetCrcPortableOnly(bool portableOnly) { g_portableOnly.store(portableOnly, std::memory_order_relaxed); }
