/*
 * Cuts a version word into bit fields and prints them in decimal, or the whole word in hex for an
 * unlisted style.
 */
#include "cfp/model/metrics/FormatVersion.h"

#include <cstdio>

namespace QOR_CFP {

char* FormatVersion(uint32_t v, int style, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  // Both ends are included: for 0x05018003, bits(23, 16) shifts by 16 and masks with 0xFF, giving
  // 1.
  auto bits = [v](int high, int low) { return static_cast<int>((v >> low) & ((1ull << (high - low + 1)) - 1)); };
  switch (style) {
    case 0: std::snprintf(buffer, size, "%d.%d.%d.%d", bits(31, 24), bits(23, 16), bits(15, 8), bits(7, 0)); break;
    case 1: std::snprintf(buffer, size, "%d.%d", bits(31, 16), bits(15, 0)); break;
    case 2: std::snprintf(buffer, size, "%d.%d.%d.%d", bits(31, 24), bits(23, 16), bits(15, 15), bits(14, 0)); break;
    case 3: std::snprintf(buffer, size, "%d.%d.%d", bits(31, 24), bits(23, 8), bits(7, 0)); break;
    case 4: std::snprintf(buffer, size, "%d.%d.%d.%d", bits(31, 24), bits(23, 16), bits(15, 14), bits(13, 0)); break;
    // Each nibble prints as decimal, so 0x1234 gives 12.34 but 0x1A00 gives 110.00.
    case 5: std::snprintf(buffer, size, "%d%d.%d%d", bits(15, 12), bits(11, 8), bits(7, 4), bits(3, 0)); break;
    case 6: std::snprintf(buffer, size, "%d.%d.%d", bits(31, 24), bits(23, 16), bits(15, 0)); break;
    default: std::snprintf(buffer, size, "0x%08X\n", v); break;
  }
  return buffer;
}

}  // namespace QOR_CFP
