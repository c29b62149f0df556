#include "platform/core/WideTextLength.h"

#include <cstdint>

namespace platform {

namespace {
// A word that may be read over storage of another type.
using Word = uint64_t __attribute__((may_alias));
constexpr uint64_t kLowBits = 0x0001000100010001ull;
constexpr uint64_t kHighBits = 0x8000800080008000ull;
}  // namespace

// Whole aligned words are read, so the last one may reach past the
// terminator into bytes of the same word; an aligned word never crosses a
// page, but the address sanitizer would still report those bytes.
__attribute__((no_sanitize("address")))
size_t WideTextLength(const WCHAR* text) {
  if (!text) return 0;
  const WCHAR* p = text;
  while (reinterpret_cast<uintptr_t>(p) % sizeof(uint64_t) != 0) {
    if (*p == 0) return static_cast<size_t>(p - text);
    ++p;
  }
  for (;; p += sizeof(uint64_t) / sizeof(WCHAR)) {
    uint64_t word = *reinterpret_cast<const Word*>(p);
    // Nonzero exactly when one of the four units is zero.
    if ((word - kLowBits) & ~word & kHighBits) break;
  }
  while (*p != 0) ++p;
  return static_cast<size_t>(p - text);
}

}  // namespace platform
