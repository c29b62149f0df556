#include "rpc/server/ServerText.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/text/QORString.h"
#include "foundation/text/ResourceInstance.h"

namespace {

// Long enough for every server text with its inserts (paths included).
constexpr size_t kFormattedLimit = 16384;

}  // namespace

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
