/*
 * Covers conversion between code pages, the encoded text form, the growing data buffer and the hex
 * helpers. EncodeText writes the shortest lossless form among those allowed: Windows-1252 as bare
 * bytes, UTF-8 behind a 0x00 byte or big-endian UTF-16 behind a 0x01 byte. It reports the choice
 * as 1, 2 or 4. DecodeEncodedText reads the two forms with a leading byte and gives back the same
 * codes, which the round trip test relies on.
 */
#include "foundation/encoding/EncodedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encoding/CodePageText.h"
#include "foundation/text/HexText.h"

namespace {

std::vector<uint8_t> Bytes(const CDataBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

TEST(CodePageTextTest, ConvertsBetweenCodePages) {
  std::u16string wide;
  // A length of 0 succeeds with empty output, even though the pointer leads to text.
  EXPECT_TRUE(MultiByteToWString("abc", 0, &wide, 1252));
  EXPECT_TRUE(wide.empty());
  EXPECT_TRUE(MultiByteToWString("\x83\x65\x83\x58\x83\x67", 6, &wide, 932));  // "テスト" in Shift-JIS
  EXPECT_EQ(wide, u"\u30C6\u30B9\u30C8");
  EXPECT_TRUE(MultiByteToWString("ab", -1, &wide, 1252));
  EXPECT_EQ(wide, std::u16string(u"ab\0", 3)) << "the terminator is converted too";
  EXPECT_FALSE(MultiByteToWString("ab", 2, &wide, 12345)) << "unknown code page";

  std::string narrow;
  bool lossy = false;
  // In this direction a length of -1 leaves the terminator out of the result, unlike the
  // conversion to wide text above.
  EXPECT_TRUE(WStringToMultiByte(u"a\u03A9b", -1, &narrow, 1252, &lossy));
  EXPECT_EQ(narrow, "a?b");
  EXPECT_TRUE(lossy);
  EXPECT_TRUE(WStringToMultiByte(u"a\u03A9b", 3, &narrow, 65001, &lossy));
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one.
  EXPECT_EQ(narrow, "a\xCE\xA9" "b");
  EXPECT_FALSE(lossy);
  EXPECT_TRUE(WStringToMultiByte(u"\u00E9", 1, &narrow, 1252, &lossy));
  EXPECT_EQ(narrow, "\xE9");
  EXPECT_FALSE(lossy);

  std::string utf8;
  EXPECT_STREQ(Cp1252StringToUtf8("caf\xE9 \x80", &utf8), "caf\xC3\xA9 \xE2\x82\xAC");
  std::string back;
  EXPECT_STREQ(Utf8StringToCp1252(utf8, &back, &lossy), "caf\xE9 \x80");
  EXPECT_FALSE(lossy);
  EXPECT_STREQ(Utf8StringToCp1252("\xE4\xB8\xAD", &back, &lossy), "?");
  EXPECT_TRUE(lossy);
}

TEST(CodePageTextTest, BigEndianAndSurrogates) {
  std::u16string out;
  bool surrogate = true;
  EXPECT_TRUE(ToUtf16BigEndianChecked(u"AB", -1, &out, &surrogate));
  // Each unit has its bytes swapped: 'A' is 0x0041 and becomes 0x4100.
  EXPECT_EQ(out, u"\x4100\x4200");
  EXPECT_FALSE(surrogate);
  EXPECT_TRUE(ToUtf16BigEndianChecked(u"a\U0001F600", -1, &out, &surrogate));
  EXPECT_EQ(out.size(), 3u);
  EXPECT_TRUE(surrogate);
  // A high surrogate at the end has no partner, so the call fails, but the units before it are
  // already in the output.
  EXPECT_FALSE(ToUtf16BigEndianChecked(u"ab\xD83D", -1, &out, &surrogate));
  EXPECT_EQ(out, u"\x6100\x6200");
  EXPECT_TRUE(surrogate);
  EXPECT_TRUE(ToUtf16BigEndianChecked(u"\xDE00z", -1, &out, &surrogate)) << "a lone low surrogate passes";

  int index = 0;
  EXPECT_TRUE(FindSurrogate(u"a\U0001F600b", 0, -1, &index));
  // The pair occupies units 1 and 2, and the index reported is that of its second half. Limited to
  // one unit, the next search sees just 'a' and sets the index to -1.
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(FindSurrogate(u"a\U0001F600b", 0, 1, &index));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(IsHighSurrogate(0xDBFF));
  EXPECT_FALSE(IsHighSurrogate(0xDC00));
  EXPECT_TRUE(IsLowSurrogate(0xDC00));
}

TEST(EncodedTextTest, EncodeChoosesTheShortestLosslessForm) {
  CBufferDynamic target(0, 0);
  int code = 0;
  bool lossy = true;
  const uint32_t all = kEncodeCp1252 | kEncodeUtf8 | kEncodeUtf16BigEndian;

  ASSERT_TRUE(EncodeText(u"Plain", -1, target, &code, &lossy, all));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(lossy);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{'P', 'l', 'a', 'i', 'n'}));

  ASSERT_TRUE(EncodeText(u"\u0391\u03B2", -1, target, &code, &lossy, all));
  // Both forms take 5 bytes, one leading byte and four for the two letters, so the tie goes to
  // UTF-8.
  EXPECT_EQ(code, 2) << "UTF-16 is chosen only when strictly shorter";
  EXPECT_FALSE(lossy);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0x00, 0xCE, 0x91, 0xCE, 0xB2}));

  ASSERT_TRUE(EncodeText(u"\u65E5\u672C", -1, target, &code, &lossy, all));
  // UTF-8 would need 1 + 6 = 7 bytes, UTF-16 needs 1 + 4 = 5.
  EXPECT_EQ(code, 4);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{0x01, 0x65, 0xE5, 0x67, 0x2C}));

  // Only Windows-1252 allowed: written lossy.
  ASSERT_TRUE(EncodeText(u"\u65E5", -1, target, &code, &lossy, kEncodeCp1252));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(lossy);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{'?'}));

  // Only UTF-16 allowed, with a broken pair: nothing wins.
  EXPECT_FALSE(EncodeText(u"a\xD800", 2, target, &code, &lossy, kEncodeUtf16BigEndian));
  // A failed call empties the target; the '?' from the call before is gone.
  EXPECT_EQ(target.length, 0u);
  // The code pointer is required, whereas the lossy pointer may be null, as in the round trip
  // test.
  EXPECT_FALSE(EncodeText(u"a", 1, target, nullptr, &lossy, all));
}

TEST(EncodedTextTest, DecodeAcceptsOnlyValidForms) {
  // The first byte selects the form: 0x00 is UTF-8 and 0x01 is big-endian UTF-16, where a single
  // payload byte is refused as half a unit. With 0x80 added, blocks to be skipped come first. In
  // the first such case the length bytes 02 00 mean 2, so AA BB is skipped, 00 00 ends the list
  // and 0x43 is the text.
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    std::u16string text;
    int code;
  } cases[] = {
      {{0x00, 0x41, 0x42}, true, u"AB", 2},
      {{0x01, 0x00, 0x41}, true, u"A", 4},
      {{0x01, 0x00}, false, u"", 0},
      {{0x02, 0x41}, false, u"", 0},
      {{0x0F, 0x41}, false, u"", 0},
      {{0x00}, true, u"", 2},
      {{0x80, 0x02, 0x00, 0xAA, 0xBB, 0x00, 0x00, 0x43}, true, u"C", 2},  // one block, then the end block
      {{0x81, 0xFF, 0x00, 0x00, 0x44}, true, u"D", 4},                    // top bit ends the list
      {{0x80, 0x05, 0x00, 0xAA}, false, u"", 0},                          // block runs past the end
      {{0x80}, false, u"", 0},                                            // no block list at all
      {{0x00, 0xCE, 0xA9}, true, u"\u03A9", 2},
  };
  for (const Case& c : cases) {
    std::u16string text = u"old";
    int code = 0;
    EXPECT_EQ(DecodeEncodedText(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &text, &code), c.ok)
        << c.bytes.size() << " bytes, header " << int(c.bytes[0]);
    // Outputs are compared only after success; for refused input their contents are left open.
    if (c.ok) {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(code, c.code);
    }
  }
  std::u16string text;
  EXPECT_FALSE(DecodeEncodedText(nullptr, 3, &text, nullptr));
}

TEST(EncodedTextTest, EncodeThenDecodeRoundTrips) {
  const char16_t* texts[] = {u"\u0391\u03B2\u03B3", u"\u65E5\u672C\u8A9E", u"mixed \u00E9 \U0001F600"};
  for (const char16_t* original : texts) {
    CBufferDynamic target(0, 0);
    int code = 0;
    // Windows-1252 is not allowed here because that form has no leading byte, and the decoder
    // would take its first character for one.
    ASSERT_TRUE(EncodeText(original, -1, target, &code, nullptr, kEncodeUtf8 | kEncodeUtf16BigEndian));
    std::u16string decoded;
    int decodedCode = 0;
    ASSERT_TRUE(DecodeEncodedText(target.data, target.length, &decoded, &decodedCode));
    EXPECT_EQ(decoded, original);
    EXPECT_EQ(decodedCode, code);
  }
}

TEST(DataBufferTest, AppendsGrowAndNumbersFollowTheFlag) {
  CBufferDynamic little(0, 0), big(2, 1);
  little.AppendUInt32(0x01020304);
  little.AppendUInt16(0x0506);
  big.AppendUInt32(0x01020304);
  big.AppendUInt16(0x0506);
  big.AppendByte(7);
  EXPECT_EQ(Bytes(little), (std::vector<uint8_t>{4, 3, 2, 1, 6, 5}));
  EXPECT_EQ(Bytes(big), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  // Seven bytes do not fit in the initial 2, and a single growth step of 1024 makes room for them.
  EXPECT_EQ(big.capacity, 2u + 1024);
  std::vector<uint8_t> large(5000, 0xAB);
  // Returns the new length, 7 + 5000. The data is larger than one growth step, so the buffer has
  // to make room for the whole request.
  EXPECT_EQ(big.Append(large.data(), 5000), 5007u);
  ClearDataBuffer(big);
  EXPECT_EQ(big.length, 0u);
  EXPECT_EQ(big.position, 0u);
}

TEST(HexTextTest, HexToBytesAndBack) {
  uint8_t bytes[3] = {};
  EXPECT_TRUE(HexToBytes(bytes, 3, "0A1bFF"));
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x1B);
  EXPECT_EQ(bytes[2], 0xFF);
  uint8_t two[2] = {0, 0x55};
  // Two bytes need four digits. The first pair is already written when the digits run out, and the
  // second byte keeps its 0x55.
  EXPECT_FALSE(HexToBytes(two, 2, "0A1"));
  EXPECT_EQ(two[0], 0x0A);
  EXPECT_EQ(two[1], 0x55);
  EXPECT_FALSE(HexToBytes(two, 1, "g0"));

  std::string text = "x";
  const uint8_t data[2] = {0x0A, 0xFF};
  // Appends to the string, so the 'x' stays in front.
  EXPECT_TRUE(BytesToHex(&text, data, 2));
  EXPECT_EQ(text, "x0aff");
  char small[4] = {'?', '?', '?', '?'};
  // Only whole bytes are written: two digits and the terminator fit in four chars, but the second
  // pair would need a fifth. The array is filled with '?' so that a missing terminator would show.
  BytesToHexUpper(data, 2, small, sizeof small);
  EXPECT_STREQ(small, "0A");
  char exact[5];
  BytesToHexUpper(data, 2, exact, sizeof exact);
  EXPECT_STREQ(exact, "0AFF");
}

}  // namespace
