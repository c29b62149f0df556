/*
 * Pins down the converters between UTF-8, UTF-16 and UTF-32, which walk a source range and fill a
 * target range. Both pointers are passed by reference and moved by the call, so where they stop is
 * part of the result, next to the code for success, exhausted source, exhausted target or illegal
 * input. Decode and Encode wrap two of the converters and turn the moved pointers into text and a
 * consumed count. The UTF-32 cases work on the raw pointers and must reset them between calls.
 */
#include "foundation/encoding/UtfConverters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Utf8To16 {
  ConversionResult result;
  std::u16string text;
  // Counts bytes up to where the source pointer stopped. After a failure that is the first byte of
  // the sequence that was not converted.
  size_t consumed;
};

// The room argument is the target size in 16-bit units, and a small value provokes
// kTargetExhausted. The start of the input is kept in begin because the converter moves source,
// and the text is cut at the moved target so that unused zero units do not show up in it.
Utf8To16 Decode(const std::string& bytes, ConversionMode mode, size_t room = 16) {
  std::vector<WCHAR> out(room);
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* source = begin;
  WCHAR* target = out.data();
  const ConversionResult r =
      Utf8ToUtf16(source, begin + bytes.size(), target, out.data() + room, mode);
  return {r, std::u16string(out.data(), target), size_t(source - begin)};
}

struct Utf16To8 {
  ConversionResult result;
  std::string bytes;
  // Counts 16-bit units here, not bytes, so a surrogate pair adds two.
  size_t consumed;
};

// The mirror of Decode, with room counted in bytes.
Utf16To8 Encode(const std::u16string& text, ConversionMode mode, size_t room = 16) {
  std::vector<uint8_t> out(room);
  const WCHAR* source = text.data();
  uint8_t* target = out.data();
  const ConversionResult r =
      Utf16ToUtf8(source, text.data() + text.size(), target, out.data() + room, mode);
  return {r, std::string(out.begin(), out.begin() + (target - out.data())),
          size_t(source - text.data())};
}

TEST(Utf8ToUtf16, DecodesAndRejectsAsSpecified) {
  struct Case {
    const char* bytes;
    ConversionMode mode;
    ConversionResult result;
    std::u16string text;
    size_t consumed;
  };
  // Tolerant mode relaxes the surrogate rule but not the others: ED A0 80 turns into D800, while
  // the overlong C0 80 stays illegal. F4 90 80 80 would be 0x110000, one past the last code point.
  // A sequence that needs more bytes than are left gives kSourceExhausted, even for the lead byte
  // FF, so the length is checked before the bytes are judged.
  const Case cases[] = {
      {"a\xE2\x82", kStrictConversion, kSourceExhausted, u"a", 1},  // cut off
      {"\xC0\x80", kStrictConversion, kSourceIllegal, u"", 0},       // overlong
      {"\xC0\x80", kTolerantConversion, kSourceIllegal, u"", 0},
      {"\xED\xA0\x80", kStrictConversion, kSourceIllegal, u"", 0},  // surrogate
      {"\xED\xA0\x80", kTolerantConversion, kConversionOk, u"\xD800", 3},
      {"\xF0\x9F\x98\x80", kStrictConversion, kConversionOk, u"\xD83D\xDE00", 4},
      {"\xF4\x90\x80\x80", kTolerantConversion, kSourceIllegal, u"", 0},
      {"\xF5\x80\x80\x80", kTolerantConversion, kSourceIllegal, u"", 0},
      // F4 followed by an ASCII byte is no sequence.
      {"i\xF4s\x80\x80", kStrictConversion, kSourceIllegal, u"i", 1},
      {"x\x80", kTolerantConversion, kSourceIllegal, u"x", 1},
      {"\xE0\x80\x80", kTolerantConversion, kSourceIllegal, u"", 0},
      {"\xEF\xBF\xBF", kStrictConversion, kConversionOk, u"\xFFFF", 3},
      {"\xFF", kTolerantConversion, kSourceExhausted, u"", 0},
  };
  for (const Case& c : cases) {
    const Utf8To16 got = Decode(c.bytes, c.mode);
    EXPECT_EQ(got.result, c.result) << c.bytes;
    EXPECT_EQ(got.text, c.text) << c.bytes;
    EXPECT_EQ(got.consumed, c.consumed) << c.bytes;
  }
}

TEST(Utf8ToUtf16, StopsBeforeACharacterThatDoesNotFit) {
  // The letter takes one of the two units and the pair needs two, so no half pair is written and
  // the source stays on F0, at offset 1.
  const Utf8To16 got = Decode("a\xF0\x9F\x98\x80", kStrictConversion, 2);
  EXPECT_EQ(got.result, kTargetExhausted);
  EXPECT_EQ(got.text, u"a");
  EXPECT_EQ(got.consumed, 1u);
}

TEST(Utf16ToUtf8, HandlesSurrogatesByMode) {
  // A high surrogate at the very end passes even in strict mode, as no unit follows to judge it
  // by. Followed by z, strict mode refuses it and stops on it, at offset 1.
  EXPECT_EQ(Encode(u"\xD800", kStrictConversion).bytes, "\xED\xA0\x80");
  EXPECT_EQ(Encode(u"\xD800", kTolerantConversion).bytes, "\xED\xA0\x80");
  EXPECT_EQ(Encode(u"\xDC00", kStrictConversion).result, kSourceIllegal);
  EXPECT_EQ(Encode(u"\xDC00", kTolerantConversion).bytes, "\xED\xB0\x80");
  const Utf16To8 highThenLetter = Encode(u"a\xD800z", kStrictConversion);
  EXPECT_EQ(highThenLetter.result, kSourceIllegal);
  EXPECT_EQ(highThenLetter.consumed, 1u);
  EXPECT_EQ(Encode(u"a\xD800z", kTolerantConversion).bytes, "a\xED\xA0\x80z");
  EXPECT_EQ(Encode(u"\xD83D\xDE00\u00E9", kStrictConversion).bytes,
            "\xF0\x9F\x98\x80\xC3\xA9");
  // The euro sign needs three bytes and the letter has left two, so nothing of it is written.
  const Utf16To8 full = Encode(u"a\u20AC", kStrictConversion, 3);
  EXPECT_EQ(full.result, kTargetExhausted);
  EXPECT_EQ(full.bytes, "a");
  EXPECT_EQ(full.consumed, 1u);
}

TEST(Utf32Converters, FollowTheSameRules) {
  const std::vector<uint32_t> values = {0x41, 0x1F600, 0x110000, 0xD800};
  std::vector<WCHAR> wide(8);
  const uint32_t* source = values.data();
  WCHAR* target = wide.data();
  // Strict: the surrogate stops the walk.
  EXPECT_EQ(Utf32ToUtf16(source, source + 4, target, wide.data() + 8, kStrictConversion),
            kSourceIllegal);
  // The walk stopped on the surrogate at index 3, so 0x110000 at index 2 was passed without ending
  // it, and the text below shows no unit for it.
  EXPECT_EQ(source, values.data() + 3);
  EXPECT_EQ(std::u16string(wide.data(), target), u"A\xD83D\xDE00");

  // The call before moved both pointers, so they are set back to the start. In tolerant mode
  // 0x110000 becomes the replacement character FFFD and the surrogate is copied as it is.
  source = values.data();
  target = wide.data();
  EXPECT_EQ(Utf32ToUtf16(source, source + 4, target, wide.data() + 8,
                         kTolerantConversion),
            kConversionOk);
  EXPECT_EQ(std::u16string(wide.data(), target), u"A\xD83D\xDE00\xFFFD\xD800");

  std::vector<uint8_t> bytes(16);
  source = values.data();
  uint8_t* out = bytes.data();
  // The end at source + 3 leaves the surrogate out. Here 0x110000 is written as F4 90 80 80, a
  // sequence that Utf8ToUtf16 refuses in the table above.
  EXPECT_EQ(Utf32ToUtf8(source, source + 3, out, bytes.data() + 16, kStrictConversion),
            kConversionOk);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + (out - bytes.data())),
            "A\xF0\x9F\x98\x80\xF4\x90\x80\x80");

  const std::u16string pair = u"\xD83D\xDE00";
  std::vector<uint32_t> decoded(4);
  const WCHAR* wideSource = pair.data();
  uint32_t* decodedTarget = decoded.data();
  EXPECT_EQ(Utf16ToUtf32(wideSource, wideSource + 2, decodedTarget, decoded.data() + 4,
                         kStrictConversion),
            kConversionOk);
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(decoded[0], 0x1F600u);

  const std::string surrogate = "\xED\xA0\x80";
  const auto* byteSource = reinterpret_cast<const uint8_t*>(surrogate.data());
  decodedTarget = decoded.data();
  // This converter takes no mode, and it lets an encoded surrogate through.
  EXPECT_EQ(Utf8ToUtf32(byteSource, byteSource + 3, decodedTarget, decoded.data() + 4),
            kConversionOk);
  EXPECT_EQ(decoded[0], 0xD800u);
}

TEST(IsLegalUtf8, ChecksLeadAndContinuationBytes) {
  const uint8_t e9[] = {0xC3, 0xA9};
  const uint8_t overlong[] = {0xC1, 0xA9};
  const uint8_t edSurrogate[] = {0xED, 0xA0, 0x80};
  // C1 could only start an overlong form of an ASCII character, so it is refused as a lead byte.
  // An encoded surrogate is legal here, which leaves its refusal to the strict converters. After
  // F4 the second byte may go up to 8F, as F4 8F BF BF is 0x10FFFF. The lengths 0 and 5 are
  // refused.
  EXPECT_TRUE(IsLegalUtf8(e9, 2));
  EXPECT_FALSE(IsLegalUtf8(overlong, 2));
  EXPECT_TRUE(IsLegalUtf8(edSurrogate, 3));
  EXPECT_FALSE(IsLegalUtf8(e9, 5));
  const uint8_t f4Ascii[] = {0xF4, 0x73, 0x80, 0x80};
  const uint8_t f4Max[] = {0xF4, 0x8F, 0xBF, 0xBF};
  EXPECT_FALSE(IsLegalUtf8(f4Ascii, 4));
  EXPECT_TRUE(IsLegalUtf8(f4Max, 4));
  EXPECT_FALSE(IsLegalUtf8(e9, 0));
  EXPECT_TRUE(IsLegalUtf8Sequence(e9, e9 + 2));
  // The lead byte C3 asks for two bytes and the range holds one.
  EXPECT_FALSE(IsLegalUtf8Sequence(e9, e9 + 1));
}

}  // namespace
