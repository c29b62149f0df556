/*
 * Walks the buffer once as little-endian 16-bit units, counting zero high and zero low bytes, then
 * turns the counts and any telling units into flags, keeps the flags the caller asked for and
 * draws the verdict from those.
 */
#include "platform/text/TextUnicodeTest.h"

#include <cstdint>

namespace win {

BOOL IsTextUnicode(const void* buffer, int size, int* result) {
  // A zero in result asks for all tests, as null does. The choice also sways the verdict, because
  // unrequested flags are dropped before it is reached.
  const int requested = result && *result ? *result : ~0;
  int found = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (!bytes || size < 2) {
    if (result) *result = 0;
    return FALSE;
  }
  if (size % 2) found |= IS_TEXT_UNICODE_ODD_LENGTH;
  const int units = size / 2;
  int highZero = 0, lowZero = 0, nullBytes = 0;
  for (int i = 0; i < units; ++i) {
    const uint8_t low = bytes[2 * i];
    const uint8_t high = bytes[2 * i + 1];
    const uint16_t unit = static_cast<uint16_t>(low | (high << 8));
    if (i == 0 && unit == 0xFEFF) found |= IS_TEXT_UNICODE_SIGNATURE;
    if (i == 0 && unit == 0xFFFE) found |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;
    if (unit == 0xFFFF || (i > 0 && unit == 0xFFFE) || unit == 0x0A0D) found |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
    if (high == 0 && low != 0) ++highZero;
    if (low == 0 && high != 0) ++lowZero;
    nullBytes += (low == 0) + (high == 0);
  }
  if (highZero == units) found |= IS_TEXT_UNICODE_ASCII16;
  if (lowZero == units) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
  // A strict majority: 3 of 5 units pass (6 > 5), 2 of 4 do not (4 > 4 is false).
  if (highZero * 2 > units && highZero > lowZero) found |= IS_TEXT_UNICODE_STATISTICS;
  if (lowZero * 2 > units && lowZero > highZero) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;
  if (nullBytes) found |= IS_TEXT_UNICODE_NULL_BYTES;

  found &= requested;
  if (result) *result = found;
  if (found & IS_TEXT_UNICODE_SIGNATURE) return TRUE;
  if (found & (IS_TEXT_UNICODE_REVERSE_SIGNATURE | IS_TEXT_UNICODE_NOT_UNICODE_MASK)) return FALSE;
  return (found & (IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS)) ? TRUE : FALSE;
}

}  // namespace win
