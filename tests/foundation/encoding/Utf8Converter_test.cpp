/*
 * Checks a converter that holds one text and hands it out as UTF-8 bytes or as 16-bit units. The
 * cases load it from one side, ask for the other, and compare the text together with the status
 * code. Some calls fill a caller's string and return a status, others return the string and leave
 * the status to GetStatus.
 */
#include "foundation/encoding/Utf8Converter.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Converter, NormalisesLineEnds) {
  Utf8Converter converter(u"a\r\nb\r");
  std::string out;
  // With true, CR LF and a lone CR both become one LF. The second call replaces what out holds
  // rather than adding to it.
  EXPECT_EQ(converter.GetUtf8(out, true), 0);
  EXPECT_EQ(out, "a\nb\n");
  EXPECT_EQ(converter.GetUtf8(out, false), 0);
  EXPECT_EQ(out, "a\r\nb\r");
}

TEST(Utf8Converter, StopsAtTheByteLimit) {
  Utf8Converter converter(u"abc");
  uint32_t index = 99;
  const std::string limited = converter.ToUtf8(false, 2, &index);
  EXPECT_EQ(limited, "ab");
  EXPECT_EQ(converter.GetStatus(), Utf8Converter::kLimitReached);
  // The index names the first unit left out: a and b used the two bytes, so it is 2, the place of
  // c.
  EXPECT_EQ(index, 2u);

  std::string out;
  // The same cut counts as success here, and the status goes back to 0.
  EXPECT_EQ(converter.GetUtf8Limited(out, 2, &index, false), 0);
  EXPECT_EQ(converter.GetStatus(), 0);
  EXPECT_EQ(out, "ab");

  // A character is never split by the limit.
  Utf8Converter euro(u"a\u20AC");
  EXPECT_EQ(euro.ToUtf8(false, 3, &index), "a");
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(euro.ToUtf8(false, 4, &index), "a\xE2\x82\xAC");
  EXPECT_EQ(index, 1u);
}

TEST(Utf8Converter, EncodesEachUnitOnItsOwn) {
  Utf8Converter converter(u"\xD83D\xDE00");
  std::string out;
  EXPECT_EQ(converter.GetUtf8(out, false), 0);
  // Each surrogate becomes three bytes of its own, six in total, instead of the four bytes F0 9F
  // 98 80 for the pair.
  EXPECT_EQ(out, "\xED\xA0\xBD\xED\xB8\x80");
}

TEST(Utf8Converter, DecodesToWide) {
  struct Case {
    std::string bytes;
    std::u16string wide;
    int status;
  };
  // A cut-off tail keeps the text before it and reports 0, while a stray continuation byte empties
  // the result and reports 2.
  const Case cases[] = {
      {"a\xC3", u"a", 0},     // cut off at the end: dropped
      {"a\x80", u"", 2},      // stray continuation byte
      {"a\xFF", u"a", 0},     // FF waits for five more bytes
      {"\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\xD83D\xDE00", 0},
      {"\xED\xA0\x80", u"\xD800", 0},  // tolerant
      {"", u"", 0},
  };
  for (const Case& c : cases) {
    Utf8Converter converter(c.bytes.data(), c.bytes.size());
    std::u16string wide;
    EXPECT_EQ(converter.GetWide(wide), c.status) << c.bytes;
    EXPECT_EQ(wide, c.wide) << c.bytes;
  }
}

TEST(Utf8Converter, SettingOneSideEmptiesTheOther) {
  Utf8Converter converter("abc");
  EXPECT_EQ(converter.ToWide(), u"abc");
  converter.SetWide(u"xy");
  EXPECT_EQ(converter.ToUtf8(false, 100), "xy");
  converter.SetUtf8(std::string("q"));
  // ToUtf8 reads the wide side, which SetUtf8 has just emptied, so q does not appear.
  EXPECT_EQ(converter.ToUtf8(false, 100), "");
}

}  // namespace
