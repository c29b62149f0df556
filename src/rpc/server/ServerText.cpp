#include "rpc/server/ServerText.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/text/QORString.h"
#include "foundation/text/ResourceInstance.h"

namespace {

// Long enough for every server text with its inserts (paths included).
constexpr size_t kFormattedLimit = 16384;

std::atomic<bool> g_acceleration{true};

#if defined(__x86_64__)
// Thirty-two units a step where the processor has AVX2: narrowed with
// unsigned saturation (lanes put back in order), what rules the shortcut
// out gathered as in the portable form. The units done.
__attribute__((target("avx2"))) size_t NarrowWide(const char16_t* from, size_t count, char* to, bool* ascii) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i bits = zero, zeros = zero;
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 16));
    bits = _mm256_or_si256(bits, _mm256_or_si256(a, b));
    zeros = _mm256_or_si256(zeros, _mm256_or_si256(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), packed);
  }
  const __m256i over = _mm256_andnot_si256(_mm256_set1_epi16(0x7F), bits);
  *ascii = _mm256_testz_si256(over, over) && _mm256_testz_si256(zeros, zeros);
  return i;
}

const bool kWideVectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

}  // namespace

void SetItemKeyAccelerationEnabled(bool enabled) { g_acceleration.store(enabled); }

std::string ToEngineText(const std::u16string& text) { return WideToThreadCodePage(text.c_str()); }

std::u16string ToWireText(const std::string& text) { return ThreadCodePageToWide(text.c_str()); }

bool ToItemKey(const std::u16string& id, std::string* key) {
  key->clear();
  if (id.empty()) return false;
  // Plain ASCII is the same in every code page: no round trip is needed.
  // One pass without an early exit: every unit is narrowed while the test
  // gathers what would rule the shortcut out. (Locals: a store through
  // char* could otherwise change the string.)
  // A block at a time into a local buffer, appended: the key's storage is
  // written once (a resize would zero it first).
  const size_t length = id.size();
  const char16_t* in = id.data();
  key->reserve(length);
  constexpr size_t kBlock = 1024;
  char block[kBlock];
  // Sixteen-bit lanes throughout: a NUL wraps below to 0xFFFF.
  uint16_t high = 0, wrapped = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i bits = zero, zeros = zero;
#endif
  for (size_t done = 0; done < length;) {
    const size_t count = std::min(kBlock, length - done);
    const char16_t* from = in + done;
    size_t i = 0;
#if defined(__x86_64__)
    if (kWideVectors && g_acceleration.load(std::memory_order_relaxed)) {
      bool ascii = true;
      i = NarrowWide(from, count, block, &ascii);
      if (!ascii) high = wrapped = 0xFFFF;
    }
#endif
#if defined(__SSE2__)
    // Sixteen units a step (SSE2 is part of x86-64), narrowed with unsigned
    // saturation, which changes only a unit above 0xFF: such a unit rules
    // the shortcut out anyway.
    for (; i + 16 <= count; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
      bits = _mm_or_si128(bits, _mm_or_si128(a, b));
      zeros = _mm_or_si128(zeros, _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < count; ++i) {
      const uint16_t c = from[i];
      high |= c;
      wrapped |= static_cast<uint16_t>(c - 1);
      block[i] = static_cast<char>(c);
    }
    key->append(block, count);
    done += count;
  }
#if defined(__SSE2__)
  // Any unit from 0x80 up, or any NUL, in the vector steps.
  const __m128i over = _mm_andnot_si128(_mm_set1_epi16(0x7F), bits);
  const bool beyondAscii = _mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) != 0xFFFF;
  if (beyondAscii || _mm_movemask_epi8(zeros) != 0) high = wrapped = 0xFFFF;
#endif
  if (high < 0x80 && wrapped < 0x8000) return true;
  key->clear();
  qor::QORString wide(id.c_str());
  const char* narrow = wide.NarrowText();
  if (!narrow) return false;
  qor::QORString back(narrow);
  if (!back.WideText() || std::u16string(back.WideText()) != id) return false;
  *key = narrow;
  return true;
}

std::string ServerString(int id) {
  std::string text;
  if (id > 0) LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

std::string FormatServerString(int id, std::initializer_list<platform::MessageInsert> inserts) {
  std::string formatted;
  platform::FormatMessageInserts(ServerString(id).c_str(), inserts, kFormattedLimit, false, &formatted);
  return formatted;
}
