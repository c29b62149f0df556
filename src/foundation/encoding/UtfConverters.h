#pragma once
// Range converters between UTF-8, UTF-16 and UTF-32. Each takes the source
// cursor and end and the target cursor and end, never writes past the target
// end, and says through the cursors where it stopped.

#include <cstdint>

#include "platform/core/WinTypes.h"

enum ConversionResult : int {
  kConversionOk = 0,     // the whole source was converted
  kSourceExhausted = 1,  // the source ends inside a sequence (cursor at its start)
  kTargetExhausted = 2,  // the next character does not fit (cursor at its start)
  kSourceIllegal = 3,    // invalid input (cursor at the offending sequence)
  kUnmappable = 4,       // Windows-1252 without a default byte
  kDefaultUsed = 5,      // Windows-1252: a default byte was written
};

enum ConversionMode : int {
  kStrictConversion = 0,
  kTolerantConversion = 1,
};

ConversionResult Utf16ToUtf8(const WCHAR*& source, const WCHAR* sourceEnd,
                             uint8_t*& target, uint8_t* targetEnd,
                             ConversionMode mode);
ConversionResult Utf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd,
                             WCHAR*& target, WCHAR* targetEnd, ConversionMode mode);
ConversionResult Utf32ToUtf16(const uint32_t*& source, const uint32_t* sourceEnd,
                              WCHAR*& target, WCHAR* targetEnd, ConversionMode mode);
ConversionResult Utf16ToUtf32(const WCHAR*& source, const WCHAR* sourceEnd,
                              uint32_t*& target, uint32_t* targetEnd,
                              ConversionMode mode);
ConversionResult Utf32ToUtf8(const uint32_t*& source, const uint32_t* sourceEnd,
                             uint8_t*& target, uint8_t* targetEnd,
                             ConversionMode mode);
// Surrogate values pass.
ConversionResult Utf8ToUtf32(const uint8_t*& source, const uint8_t* sourceEnd,
                             uint32_t*& target, uint32_t* targetEnd);

// A sequence of length 1 to 4 (other lengths are illegal). Encoded
// surrogates (lead 0xED) pass this test.
bool IsLegalUtf8(const uint8_t* sequence, int length);
// False when the sequence the lead byte announces runs past sourceEnd.
bool IsLegalUtf8Sequence(const uint8_t* lead, const uint8_t* sourceEnd);
