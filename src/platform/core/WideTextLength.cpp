#include "platform/core/WideTextLength.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform {

namespace {
// A word that may be read over storage of another type.
using Word = uint64_t __attribute__((may_alias));
constexpr uint64_t kLowBits = 0x0001000100010001ull;
constexpr uint64_t kHighBits = 0x8000800080008000ull;

// Sixteen-byte vectors of the compiler (SSE2 on x86-64, NEON on ARM, plain
// words elsewhere); a block of four never crosses a 64-byte line.
typedef uint16_t UnitVector __attribute__((vector_size(16), may_alias));
constexpr size_t kBlockBytes = 64;

// Both read past the terminator within their word or block (see below).
__attribute__((no_sanitize("address"))) inline bool WordHasZeroUnit(const WCHAR* p) {
  const uint64_t word = *reinterpret_cast<const Word*>(p);
  // Nonzero exactly when one of the four units is zero.
  return ((word - kLowBits) & ~word & kHighBits) != 0;
}

__attribute__((no_sanitize("address"))) inline bool BlockHasZeroUnit(const WCHAR* p) {
  const UnitVector* block = reinterpret_cast<const UnitVector*>(p);
  const auto zero = (block[0] == 0) | (block[1] == 0) | (block[2] == 0) | (block[3] == 0);
  uint64_t lanes[2];
  std::memcpy(lanes, &zero, sizeof lanes);
  return (lanes[0] | lanes[1]) != 0;
}
#if defined(__x86_64__)
// The first aligned block with a zero unit, two 32-byte halves a step
// where the processor has AVX2: a zero in either half is a zero of their
// unsigned minimum.
__attribute__((target("avx2"), no_sanitize("address"))) const WCHAR* FirstBlockWithZeroWide(const WCHAR* p) {
  const __m256i zero = _mm256_setzero_si256();
  for (;; p += kBlockBytes / sizeof(WCHAR)) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i zeros = _mm256_cmpeq_epi16(_mm256_min_epu16(a, b), zero);
    if (!_mm256_testz_si256(zeros, zeros)) return p;
  }
}

// The same, stopping at `end` (a block boundary): `end` when no block
// before it has a zero unit.
__attribute__((target("avx2"), no_sanitize("address"))) const WCHAR* FirstBlockWithZeroWideBefore(
    const WCHAR* p, const WCHAR* end) {
  const __m256i zero = _mm256_setzero_si256();
  for (; p < end; p += kBlockBytes / sizeof(WCHAR)) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i zeros = _mm256_cmpeq_epi16(_mm256_min_epu16(a, b), zero);
    if (!_mm256_testz_si256(zeros, zeros)) return p;
  }
  return end;
}

// Read before main may see false: the portable form then runs.
const bool kWideVectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

std::atomic<bool> g_acceleration{true};

// Units from `p` before its first zero unit or `end` (a block boundary),
// whichever comes first; only bytes before `end` are read.
__attribute__((no_sanitize("address"))) size_t UnitsBefore(const WCHAR* p, const WCHAR* end) {
  const WCHAR* at = p;
  while (at < end && reinterpret_cast<uintptr_t>(at) % kBlockBytes != 0) {
    if (*at == 0) return static_cast<size_t>(at - p);
    ++at;
  }
#if defined(__x86_64__)
  if (kWideVectors && g_acceleration.load(std::memory_order_relaxed)) at = FirstBlockWithZeroWideBefore(at, end);
#endif
  while (at < end && !BlockHasZeroUnit(at)) at += kBlockBytes / sizeof(WCHAR);
  while (at < end && *at != 0) ++at;
  return static_cast<size_t>(at - p);
}

}  // namespace

void AssignWideText(const WCHAR* text, std::u16string* out) {
  out->clear();
  if (!text) return;
  if (reinterpret_cast<uintptr_t>(text) % sizeof(WCHAR) != 0) {
    out->assign(text, WideTextLength(text));
    return;
  }
  // A page never ends inside a unit; reading up to its end cannot fault
  // while the text reaches into it.
  constexpr uintptr_t kPage = 4096;
  for (const WCHAR* p = text;;) {
    const WCHAR* end = reinterpret_cast<const WCHAR*>((reinterpret_cast<uintptr_t>(p) / kPage + 1) * kPage);
    const size_t units = UnitsBefore(p, end);
    out->append(p, units);
    if (p + units < end) return;
    p = end;
  }
}

void SetWideTextLengthAccelerationEnabled(bool enabled) { g_acceleration.store(enabled); }

// Whole aligned words and blocks are read, so the last one may reach past
// the terminator into bytes of the same block; an aligned block never
// crosses a page, but the address sanitizer would still report those bytes.
__attribute__((no_sanitize("address")))
size_t WideTextLength(const WCHAR* text) {
  if (!text) return 0;
  const WCHAR* p = text;
  while (reinterpret_cast<uintptr_t>(p) % sizeof(uint64_t) != 0) {
    if (*p == 0) return static_cast<size_t>(p - text);
    ++p;
  }
  // Words up to a block boundary, then whole blocks (a text can be most of
  // a megabyte); the units of the block or word that has the zero last.
  bool found = false;
  for (; !found && reinterpret_cast<uintptr_t>(p) % kBlockBytes != 0; p += sizeof(uint64_t) / sizeof(WCHAR))
    found = WordHasZeroUnit(p);
  if (found) {
    p -= sizeof(uint64_t) / sizeof(WCHAR);
  } else {
#if defined(__x86_64__)
    if (kWideVectors && g_acceleration.load(std::memory_order_relaxed)) p = FirstBlockWithZeroWide(p);
#endif
    while (!BlockHasZeroUnit(p)) p += kBlockBytes / sizeof(WCHAR);
  }
  while (*p != 0) ++p;
  return static_cast<size_t>(p - text);
}

}  // namespace platform
