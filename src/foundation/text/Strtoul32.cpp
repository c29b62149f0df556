/*
 * Reads integers with 32-bit results whatever the width of the platform's long. Both public
 * functions share one scanner, which gathers the magnitude in 64 bits and keeps the sign apart;
 * each then applies its own overflow rule.
 */
#include "foundation/text/Strtoul32.h"

#include <cctype>

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the highest usual base, 36, so the digit loop stops here, at the terminator too.
  return 99;
}

// The magnitude, whether it overflowed 32 bits, and the sign.
struct Parsed {
  uint64_t magnitude = 0;
  bool overflow = false;
  bool negative = false;
  bool digits = false;
};

Parsed Parse(const char* text, const char** end, int base) {
  Parsed result;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-' || *p == '+') result.negative = *p++ == '-';
  // The prefix counts only if a hexadecimal digit follows: "0xg" reads as 0 and ends at the x.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  while (DigitValue(*p) < base) {
    result.digits = true;
    result.magnitude = result.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(*p));
    if (result.magnitude > 0xFFFFFFFFull) {
      result.overflow = true;
      // Holding the value here keeps the next multiplication within 64 bits, while the loop still
      // consumes the remaining digits so that *end lies after them.
      result.magnitude = 0x100000000ull;  // stays above every 32-bit value
    }
    ++p;
  }
  if (end) *end = result.digits ? p : text;
  return result;
}

}  // namespace

uint32_t Strtoul32(const char* text, const char** end, int base) {
  if (!text) return 0;
  Parsed parsed = Parse(text, end, base);
  if (!parsed.digits) return 0;
  // Overflow is tested before the sign, so "-4294967296" also gives 0xFFFFFFFF.
  if (parsed.overflow) return 0xFFFFFFFFu;
  uint32_t value = static_cast<uint32_t>(parsed.magnitude);
  return parsed.negative ? 0u - value : value;
}

int32_t Strtol32(const char* text, const char** end, int base) {
  if (!text) return 0;
  Parsed parsed = Parse(text, end, base);
  if (!parsed.digits) return 0;
  if (parsed.negative) {
    return parsed.magnitude >= 0x80000000ull ? INT32_MIN : -static_cast<int32_t>(parsed.magnitude);
  }
  return parsed.magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<int32_t>(parsed.magnitude);
}
