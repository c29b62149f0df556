/*
 * Converts text ranges between the three Unicode forms one character at a time. A converter gets a
 * code point from ReadUtf16, from ReadUtf8 followed by DecodeUtf8, or straight from a UTF-32 unit,
 * and stores it with PutUtf8, PutUtf16 or a plain assignment. When a character does not fit, the
 * source cursor is left at its start, so a caller can go on with fresh room. Nothing is remembered
 * between calls: a sequence cut off by the end of a range must be presented again from its lead
 * byte.
 */
#include "foundation/encoding/UtfConverters.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxBmp = 0xFFFF;
constexpr uint32_t kMaxUnicode = 0x10FFFF;
constexpr uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;

// Continuation bytes a lead byte announces.
int TrailingBytes(uint8_t lead) {
  // A stray continuation byte counts as a sequence of length 1, which IsLegalUtf8 then refuses by
  // its lead value.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  // Leads from 0xF8 give lengths 5 and 6. No such sequence is legal, but a short range reports
  // kSourceExhausted until all the announced bytes are there.
  if (lead < 0xFC) return 4;
  return 5;
}

constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

bool IsSurrogate(uint32_t value) { return value >= kHighFirst && value <= kLowLast; }

int Utf8Length(uint32_t value) {
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value < 0x10000) return 3;
  return 4;
}

// Writes value as `length` bytes; the caller checked the room.
void PutUtf8(uint8_t*& target, uint32_t value, int length) {
  // The cursor jumps ahead and the bytes are filled in backwards, lowest six bits first. U+20AC
  // with length 3 gives AC, then 82, then E2 as the lead.
  target += length;
  uint8_t* p = target;
  for (int i = length; i > 1; --i) {
    *--p = uint8_t((value | 0x80) & 0xBF);
    value >>= 6;
  }
  *--p = uint8_t(value | kFirstByteMark[length]);
}

// Reads one UTF-16 character the way every UTF-16 source here does: a
// high surrogate followed by a low one is a pair; a high surrogate at the
// very end is taken on its own; any other lone surrogate is illegal in
// strict mode and taken on its own in tolerant mode.
bool ReadUtf16(const WCHAR*& source, const WCHAR* sourceEnd, ConversionMode mode,
               uint32_t& value) {
  // The cursor moves before the checks, so a caller that gets false must put it back.
  value = *source++;
  if (value >= kHighFirst && value <= kHighLast) {
    if (source < sourceEnd) {
      const uint32_t next = *source;
      if (next >= kLowFirst && next <= kLowLast) {
        // Each half carries ten bits: D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
        value = ((value - kHighFirst) << 10) + (next - kLowFirst) + 0x10000;
        ++source;
      } else if (mode == kStrictConversion) {
        return false;
      }
    }
  } else if (value >= kLowFirst && value <= kLowLast && mode == kStrictConversion) {
    return false;
  }
  return true;
}

// Decodes a legal sequence of length 1 to 4.
uint32_t DecodeUtf8(const uint8_t* sequence, int length) {
  // The loop adds whole bytes, markers included; the offset is the sum of the shifted markers. C3
  // A9 gives 0x30C0 + 0xA9 = 0x3169, and minus 0x3080 that is 0xE9.
  static constexpr uint32_t kOffsets[5] = {0, 0x00000000, 0x00003080, 0x000E2080,
                                           0x03C82080};
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) {
    value = (value << 6) + sequence[i];
  }
  return value - kOffsets[length];
}

// Surrogate and too large are kept apart because Utf32ToUtf16 stops at the first but steps over
// the second.
enum class PutResult { kStored, kFull, kSurrogate, kTooLarge };

// Stores one value as UTF-16: a unit, a surrogate pair, or U+FFFD for a
// value beyond Unicode in tolerant mode. Surrogate values and values beyond
// Unicode are refused in strict mode; nothing is written then.
PutResult PutUtf16(uint32_t value, WCHAR*& target, WCHAR* targetEnd,
                   ConversionMode mode) {
  if (target >= targetEnd) {
    return PutResult::kFull;
  }
  if (value <= kMaxBmp) {
    if (IsSurrogate(value) && mode == kStrictConversion) {
      return PutResult::kSurrogate;
    }
    *target++ = WCHAR(value);
  } else if (value <= kMaxUnicode) {
    // A pair goes in whole or not at all, so running out of room leaves no half pair behind.
    if (targetEnd - target < 2) {
      return PutResult::kFull;
    }
    // 0x1F600 leaves 0xF600: the upper bits 0x3D give D83D, the lower bits 0x200 give DE00.
    const uint32_t v = value - 0x10000;
    *target++ = WCHAR((v >> 10) + kHighFirst);
    *target++ = WCHAR((v & 0x3FF) + kLowFirst);
  } else if (mode == kStrictConversion) {
    return PutResult::kTooLarge;
  } else {
    *target++ = WCHAR(kReplacement);
  }
  return PutResult::kStored;
}

// Shared by the UTF-8 readers: validates one sequence at the cursor.
ConversionResult ReadUtf8(const uint8_t* source, const uint8_t* sourceEnd,
                          int& length) {
  length = TrailingBytes(*source) + 1;
  // This comes before the legality test because IsLegalUtf8 reads up to length bytes without
  // knowing where the source ends.
  if (length > sourceEnd - source) {
    return kSourceExhausted;
  }
  if (!IsLegalUtf8(source, length)) {
    return kSourceIllegal;
  }
  return kConversionOk;
}

}  // namespace

bool IsLegalUtf8(const uint8_t* sequence, int length) {
  if (length < 1 || length > 4) {
    return false;
  }
  const uint8_t lead = sequence[0];
  if (length >= 4 && (sequence[3] < 0x80 || sequence[3] > 0xBF)) return false;
  if (length >= 3 && (sequence[2] < 0x80 || sequence[2] > 0xBF)) return false;
  if (length >= 2) {
    const uint8_t second = sequence[1];
    if (second > 0xBF) return false;
    // The second byte rules out forms longer than needed and values past 0x10FFFF: E0 9F BF would
    // be 0x7FF, which fits two bytes, and F4 90 would begin at 0x110000.
    switch (lead) {
      case 0xE0: if (second < 0xA0) return false; break;
      case 0xF0: if (second < 0x90) return false; break;
      // F4 needs a continuation byte too, not only one up to 0x8F: an
      // ASCII byte after it must not be swallowed into a character.
      case 0xF4: if (second < 0x80 || second > 0x8F) return false; break;
      default: if (second < 0x80) return false;
    }
  }
  // 0x80 to 0xBF cannot lead, and C0 or C1 could only spell values below 0x80.
  if (lead >= 0x80 && lead < 0xC2) return false;
  if (lead > 0xF4) return false;
  return true;
}

bool IsLegalUtf8Sequence(const uint8_t* lead, const uint8_t* sourceEnd) {
  const int length = TrailingBytes(*lead) + 1;
  if (length > sourceEnd - lead) {
    return false;
  }
  return IsLegalUtf8(lead, length);
}

ConversionResult Utf16ToUtf8(const WCHAR*& source, const WCHAR* sourceEnd,
                             uint8_t*& target, uint8_t* targetEnd,
                             ConversionMode mode) {
  while (source < sourceEnd) {
    // ReadUtf16 takes one or two units; start lets the cursor return to the first of them on
    // either failure.
    const WCHAR* start = source;
    uint32_t value;
    if (!ReadUtf16(source, sourceEnd, mode, value)) {
      source = start;
      return kSourceIllegal;
    }
    const int length = Utf8Length(value);
    if (length > targetEnd - target) {
      source = start;
      return kTargetExhausted;
    }
    PutUtf8(target, value, length);
  }
  return kConversionOk;
}

ConversionResult Utf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd,
                             WCHAR*& target, WCHAR* targetEnd, ConversionMode mode) {
  while (source < sourceEnd) {
    if (*source < 0x80) {  // ASCII: no checks beyond the room
      if (target >= targetEnd) {
        return kTargetExhausted;
      }
      *target++ = *source++;
      continue;
    }
    int length;
    const ConversionResult check = ReadUtf8(source, sourceEnd, length);
    if (check != kConversionOk) {
      return check;
    }
    const uint32_t value = DecodeUtf8(source, length);
    switch (PutUtf16(value, target, targetEnd, mode)) {
      case PutResult::kStored: break;
      case PutResult::kFull: return kTargetExhausted;
      // Legal UTF-8 ends at 0x10FFFF, so what arrives here is an encoded surrogate, such as ED A0
      // 80, in strict mode.
      case PutResult::kSurrogate:
      case PutResult::kTooLarge: return kSourceIllegal;
    }
    source += length;
  }
  return kConversionOk;
}

ConversionResult Utf32ToUtf16(const uint32_t*& source, const uint32_t* sourceEnd,
                              WCHAR*& target, WCHAR* targetEnd, ConversionMode mode) {
  ConversionResult result = kConversionOk;
  while (source < sourceEnd) {
    switch (PutUtf16(*source, target, targetEnd, mode)) {
      case PutResult::kStored: break;
      case PutResult::kFull: return kTargetExhausted;
      case PutResult::kSurrogate: return kSourceIllegal;
      // A strict-mode value beyond Unicode writes nothing and the units after it are still
      // converted; the noted result is returned once the source is used up.
      case PutResult::kTooLarge: result = kSourceIllegal; break;  // skipped
    }
    ++source;
  }
  return result;
}

ConversionResult Utf16ToUtf32(const WCHAR*& source, const WCHAR* sourceEnd,
                              uint32_t*& target, uint32_t* targetEnd,
                              ConversionMode mode) {
  while (source < sourceEnd) {
    const WCHAR* start = source;
    uint32_t value;
    if (!ReadUtf16(source, sourceEnd, mode, value)) {
      source = start;
      return kSourceIllegal;
    }
    if (target >= targetEnd) {
      source = start;
      return kTargetExhausted;
    }
    *target++ = value;
  }
  return kConversionOk;
}

ConversionResult Utf32ToUtf8(const uint32_t*& source, const uint32_t* sourceEnd,
                             uint8_t*& target, uint8_t* targetEnd,
                             ConversionMode mode) {
  while (source < sourceEnd) {
    uint32_t value = *source;
    if (IsSurrogate(value) && mode == kStrictConversion) {
      return kSourceIllegal;
    }
    int length;
    // Values from 0x200000 need more than the 21 bits that four bytes carry; they become U+FFFD
    // (EF BF BD) in both modes.
    if (value < 0x200000) {
      length = Utf8Length(value);
    } else {
      value = kReplacement;
      length = 3;
    }
    if (length > targetEnd - target) {
      return kTargetExhausted;
    }
    PutUtf8(target, value, length);
    ++source;
  }
  return kConversionOk;
}

ConversionResult Utf8ToUtf32(const uint8_t*& source, const uint8_t* sourceEnd,
                             uint32_t*& target, uint32_t* targetEnd) {
  while (source < sourceEnd) {
    int length;
    const ConversionResult check = ReadUtf8(source, sourceEnd, length);
    if (check != kConversionOk) {
      return check;
    }
    if (target >= targetEnd) {
      return kTargetExhausted;
    }
    *target++ = DecodeUtf8(source, length);
    source += length;
  }
  return kConversionOk;
}
