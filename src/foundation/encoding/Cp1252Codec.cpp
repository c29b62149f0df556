/*
 * Converts between Windows-1252 bytes and UTF-16 in two layers. The inner loops advance the
 * caller's source and target pointers and report why they stopped; the string functions run them
 * over a fixed buffer and add a terminator. When the result does not fit, the string functions
 * give an empty string rather than a cut one.
 */
#include "foundation/encoding/Cp1252Codec.h"

#include <string>

WCHAR Cp1252ToWideChar(BYTE byte) { return platform::Cp1252ByteToUnit(byte); }

BYTE Cp1252ReverseLookup(WCHAR unit) { return platform::Cp1252TableLookup(unit); }

BYTE WideCharToCp1252(WCHAR unit, BYTE defaultByte) {
  // Units up to 0xFF keep their value without a table lookup; above that, a lookup result of 0
  // means the unit has no byte.
  if (unit <= 0xFF) {
    return BYTE(unit);
  }
  const BYTE byte = Cp1252ReverseLookup(unit);
  return byte != 0 ? byte : defaultByte;
}

bool NeedsUnicode(const WCHAR* text, size_t count) {
  if (text == nullptr) {
    return false;
  }
  // A count of 0 means "up to the terminator" here, not an empty text.
  for (size_t i = 0; count == 0 ? text[i] != 0 : i < count; ++i) {
    if (text[i] > 0xFF && Cp1252ReverseLookup(text[i]) == 0) {
      return true;
    }
  }
  return false;
}

ConversionResult Cp1252ToUtf16(const BYTE*& source, const BYTE* sourceEnd,
                               WCHAR*& target, WCHAR* targetEnd) {
  while (source < sourceEnd) {
    if (target >= targetEnd) {
      // source stays at the first byte not yet converted, so the caller can go on with a new
      // buffer.
      return kTargetExhausted;
    }
    *target++ = Cp1252ToWideChar(*source++);
  }
  return kConversionOk;
}

ConversionResult Utf16ToCp1252(const WCHAR*& source, const WCHAR* sourceEnd,
                               BYTE*& target, BYTE* targetEnd, BYTE defaultByte) {
  ConversionResult result = kConversionOk;
  while (source < sourceEnd) {
    if (target >= targetEnd) {
      // This result replaces an earlier kDefaultUsed, so a substitution made before the stop is
      // not reported.
      return kTargetExhausted;
    }
    const BYTE byte = WideCharToCp1252(*source, defaultByte);
    if (byte == defaultByte) {
      if (defaultByte != 0) {
        // Also set by a literal default character in the source.
        result = kDefaultUsed;
      } else if (*source != 0) {
        // With a default of 0 nothing can be substituted, so the loop stops with source at the
        // offending unit; a real zero unit is copied as usual.
        return kUnmappable;
      }
    }
    *target++ = byte;
    ++source;
  }
  return result;
}

WCHAR* Cp1252StringToWide(const char* text, int count, WCHAR* target,
                          int targetSize) {
  if (target == nullptr || targetSize <= 0) {
    return target;
  }
  const size_t length =
      count < 0 ? std::char_traits<char>::length(text) : size_t(count);
  const auto* source = reinterpret_cast<const BYTE*>(text);
  WCHAR* cursor = target;
  WCHAR* const end = target + targetSize;
  if (Cp1252ToUtf16(source, source + length, cursor, end) != kConversionOk) {
    target[0] = 0;
    return target;
  }
  // Terminated unless the converted bytes already ended with the terminator.
  if (cursor == target || cursor[-1] != 0) {
    // "abc" with a count of -1 needs a targetSize of 4: with 3 the characters fit, but the
    // terminator does not, and the result is emptied.
    if (cursor == end) {
      target[0] = 0;
      return target;
    }
    *cursor = 0;
  }
  return target;
}

char* WideStringToCp1252(const WCHAR* text, int count, char* target,
                         int targetSize) {
  if (target == nullptr || targetSize <= 0) {
    return target;
  }
  const size_t length =
      count < 0 ? std::char_traits<WCHAR>::length(text) : size_t(count);
  const WCHAR* source = text;
  auto* cursor = reinterpret_cast<BYTE*>(target);
  BYTE* const end = cursor + targetSize;
  const ConversionResult result =
      Utf16ToCp1252(source, text + length, cursor, end, BYTE('?'));
  // The default '?' is not zero, so kUnmappable cannot occur here; the failure left is a full
  // target.
  if (result != kConversionOk && result != kDefaultUsed) {
    target[0] = 0;
    return target;
  }
  if (cursor == reinterpret_cast<BYTE*>(target) || cursor[-1] != 0) {
    if (cursor == end) {
      target[0] = 0;
      return target;
    }
    *cursor = 0;
  }
  return target;
}
