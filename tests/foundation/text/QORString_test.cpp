/*
 * Checks a string class that stores UTF-16 text and hands out UTF-8, Windows-1252 and ANSI forms
 * of it on request. A null state, separate from the empty text, runs through the tests: it is what
 * failed UTF-8 input gives and what copying, trimming and appending have to respect. The forms
 * must follow each change of the text, and arguments may point into the object's own buffers.
 * Narrow input is read in the process ANSI code page, which is UTF-8 except in the tests that use
 * the 1252 fixture.
 */
#include "foundation/text/QORString.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage/CodePage.h"

namespace {

using qor::QORString;

// Makes the null state visible in comparisons, since a std::u16string cannot be built from a null
// pointer.
std::u16string Text(const QORString& s) {
  return s.WideText() == nullptr ? u"<null>" : std::u16string(s.WideText());
}

// Pins the process ANSI code page to Windows-1252 for one test.
class QORStringOn1252 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::SetAnsiCodePage(1252)); }
  // The code page belongs to the whole process, and tests without this fixture expect UTF-8.
  void TearDown() override { platform::SetAnsiCodePage(win::CP_UTF8); }
};

TEST(QORString, NullStateIsDistinctFromTheEmptyText) {
  QORString null;
  QORString empty(u"");
  EXPECT_EQ(null.WideText(), nullptr);
  EXPECT_NE(empty.WideText(), nullptr);
  // Null sorts before the empty text, and two null strings are equal, so the order stays total.
  EXPECT_EQ(null.Compare(empty), -1);
  EXPECT_EQ(empty.Compare(null), 1);
  EXPECT_FALSE(null == empty);
  EXPECT_TRUE(null == QORString());
  EXPECT_EQ(null.Compare(static_cast<const WCHAR*>(nullptr)), 0);
  EXPECT_EQ(null.Length(), 0);
  EXPECT_FALSE(null.HasText());
  // At gives a pointer to a zero unit when there is nothing at the index, so it can be read
  // without a null check.
  EXPECT_EQ(*null.At(0), 0);
  EXPECT_EQ(null.NarrowText(), nullptr);
  EXPECT_EQ(null.Utf8Text(), nullptr);
  EXPECT_EQ(null.NarrowLength(), 0);
  EXPECT_FALSE(null.NeedsUnicode());
  EXPECT_EQ(Text(QORString(static_cast<const WCHAR*>(nullptr))), u"<null>");
  EXPECT_EQ(Text(QORString(static_cast<const char*>(nullptr), true)), u"<null>");
  // A copy keeps the state.
  EXPECT_EQ(QORString(null).WideText(), nullptr);
  EXPECT_STREQ(QORString(empty).NarrowText(), "");
}

TEST(QORString, ComparesUnsignedUnitsWithoutFolding) {
  EXPECT_EQ(QORString(u"a").Compare(u"B"), 1);
  EXPECT_EQ(QORString(u"B").Compare(u"a"), -1);
  EXPECT_EQ(QORString(u"ab").Compare(u"abc"), -1);
  EXPECT_EQ(QORString(u"abc").Compare(u"ab"), 1);
  // The order goes by 16-bit units, not by characters: 0xE000 is above the surrogate 0xD800,
  // although the pair encodes the higher code point U+10000.
  EXPECT_EQ(QORString(u"\uE000").Compare(u"\xD800\xDC00"), 1);
  EXPECT_TRUE(QORString(u"x") < QORString(u"y"));
  EXPECT_TRUE(QORString(u"y") > QORString(u"x"));
  EXPECT_TRUE(QORString(u"x") != QORString(u"y"));
  // How equals reads narrow text depends on the code page of the system, so either encoding of the
  // word may match.
  EXPECT_TRUE(QORString(u"caf\u00E9").equals("caf\xC3\xA9") ||
              QORString(u"caf\u00E9").equals("caf\xE9"));
  EXPECT_EQ(QORString(u"x").Compare(static_cast<const char*>(nullptr), true), 1);
  EXPECT_TRUE(QORString(u"abc").differs("abd"));
}

TEST(QORString, AssignUtf8NullsOnNothingOrInvalidInput) {
  struct Case {
    const char* text;
    int length;
    std::u16string want;
  };
  // No input, a length of 0 and invalid bytes all give null, even after a valid first letter. A
  // sequence cut off at the end is dropped and the text before it stays. An encoded surrogate
  // passes through as a single unit. A length counts bytes, and -1 means up to the terminator.
  const Case cases[] = {
      {nullptr, -1, u"<null>"},
      {"", -1, u"<null>"},
      {"abc", 0, u"<null>"},
      {"\xC0\x80", -1, u"<null>"},
      {"a\xF5\x80\x80\x80", -1, u"<null>"},
      {"a\xE2\x82", -1, u"a"},
      {"h\xC3\xA9\xF0\x9F\x98\x80", -1, u"h\u00E9\U0001F600"},
      {"\xED\xA0\x80", -1, u"\xD800"},
      {"abcdef", 3, u"abc"},
  };
  for (const Case& c : cases) {
    QORString s(u"old");
    const WCHAR* result = s.AssignUtf8(c.text, c.length);
    EXPECT_EQ(Text(s), c.want) << (c.text ? c.text : "null");
    // The returned pointer is the object's own text, so it is null exactly when the string became
    // null.
    EXPECT_EQ(result, s.WideText());
  }
}

TEST(QORString, TrimKeepsAText) {
  struct Case {
    std::u16string text;
    int flags;
    std::u16string want;
  };
  // Flag 1 trims the front, 2 the end, 3 both and 0 neither. The ideographic space and the
  // no-break space count as blanks. A text of blanks becomes empty, not null.
  const Case cases[] = {
      {u"  ab  ", 3, u"ab"},  {u" ab", 1, u"ab"},        {u"   ", 2, u""},
      {u"   ", 1, u""},       {u"\t a b \r\n", 1, u"a b \r\n"},
      {u"\u3000x\u00A0", 3, u"x"}, {u"  ab  ", 0, u"  ab  "},
  };
  for (const Case& c : cases) {
    QORString s(c.text.c_str());
    s.Trim(c.flags);
    EXPECT_EQ(Text(s), c.want);
    EXPECT_EQ(s.Length(), int(c.want.size()));
  }
  QORString null;
  null.Trim(3);
  EXPECT_EQ(null.WideText(), nullptr);
}

TEST(QORString, FormatCutsAt1023Units) {
  QORString s;
  const std::u16string long2000(2000, u'x');
  // A cut result returns -1 but still keeps the first 1023 units.
  EXPECT_EQ(s.Format(u"%s", long2000.c_str()), -1);
  EXPECT_EQ(s.Length(), 1023);
  const std::u16string exact(1023, u'y');
  EXPECT_EQ(s.Format(u"%s", exact.c_str()), 1023);
  EXPECT_EQ(Text(s), exact);
  EXPECT_EQ(s.Format(u""), 0);
  EXPECT_EQ(Text(s), u"");
  // In a wide format %s takes wide text and %S narrow text; FormatA has it the other way round.
  EXPECT_EQ(s.Format(u"%d-%S-%I64x", 7, "n", 0xABCULL), 7);
  EXPECT_EQ(Text(s), u"7-n-abc");
}

TEST(QORString, FormatAHasTheBoundsOfVsnprintfAt1024) {
  QORString s;
  // 1024 bytes do not yet count as too long, though 1023 units are kept; from 1025 on the result
  // is -1.
  EXPECT_EQ(s.FormatA("%s", std::string(1024, 'a').c_str()), 1023);
  EXPECT_EQ(s.Length(), 1023);
  EXPECT_EQ(s.FormatA("%s", std::string(1025, 'b').c_str()), -1);
  EXPECT_EQ(s.Length(), 1023);
  // The result counts UTF-16 units, not bytes: the text has 6 units but takes 9 bytes in UTF-8.
  EXPECT_EQ(s.FormatA("%s=%d %S", "k\xC3\xA9", 5, u"\u65E5"), 6);
  EXPECT_EQ(Text(s), u"k\u00E9=5 \u65E5");
}

TEST(QORString, FormatMayReadItsOwnText) {
  QORString s(u"abc");
  // The argument is the buffer about to be replaced, so the new text has to be complete before the
  // old one goes.
  EXPECT_EQ(s.Format(u"[%s]", s.WideText()), 5);
  EXPECT_EQ(Text(s), u"[abc]");
  const char* narrow = s.NarrowText();
  EXPECT_EQ(s.FormatA("<%s>", narrow), 7);
  EXPECT_EQ(Text(s), u"<[abc]>");
  // The source is the tail of the same buffer, so a plain overwrite from the front would work on
  // overlapping memory.
  s.Assign(s.WideText() + 1);
  EXPECT_EQ(Text(s), u"[abc]>");
  s.Append(s);
  EXPECT_EQ(Text(s), u"[abc]>[abc]>");
  s.AssignUtf8(s.Utf8Text());
  EXPECT_EQ(Text(s), u"[abc]>[abc]>");
}

TEST(QORString, AppendFollowsTheNullState) {
  QORString s;
  s.Append(static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(s.WideText(), nullptr);
  s.Append(QORString());
  EXPECT_EQ(s.WideText(), nullptr);
  // Appending an empty text ends the null state, while appending a null pointer or a null string
  // does not.
  s.Append(u"");
  EXPECT_EQ(Text(s), u"");
  s.Append(u"ab").AppendNarrow("c").AppendNarrow("\x80", true);
  EXPECT_EQ(Text(s), u"abc\u20AC");
  // The append formats return the new total length, not the number of added units: 4 + 2 = 6, then
  // 7.
  EXPECT_EQ(s.AppendFormat(u"%d", 12), 6);
  EXPECT_EQ(s.AppendFormatA("%s", "!"), 7);
  EXPECT_EQ(Text(s), u"abc\u20AC12!");
}

TEST(QORString, FormsFollowTheText) {
  QORString s(u"h\u00E9");
  EXPECT_STREQ(s.Utf8Text(), "h\xC3\xA9");
  EXPECT_EQ(s.Utf8Length(), 3);
  EXPECT_STREQ(s.Cp1252Text(), "h\xE9");
  EXPECT_STREQ(s.NarrowText(), "h\xC3\xA9");  // the ANSI code page is UTF-8
  // The forms were already read above, so this change fails the test if an earlier conversion is
  // kept.
  s.Append(u"\u0416");
  EXPECT_STREQ(s.Utf8Text(), "h\xC3\xA9\xD0\x96");
  // U+0416 has no place in Windows-1252 and turns into a question mark, while UTF-8 keeps it.
  EXPECT_STREQ(s.Cp1252Text(), "h\xE9?");
  EXPECT_EQ(s.Cp1252Length(), 3);
  EXPECT_TRUE(s.NeedsUnicode());
  EXPECT_EQ(*s.At(2), u'\u0416');
  EXPECT_EQ(*s.At(3), 0);
  EXPECT_EQ(*s.At(-1), 0);
  EXPECT_STREQ(QORString(u"\xDC00").Utf8Text(), "\xED\xB0\x80");
}

TEST(QORString, CopiesAreIndependent) {
  QORString a(u"one");
  QORString b(a);
  QORString c;
  c = a;
  a.Append(u"!");
  EXPECT_EQ(Text(b), u"one");
  EXPECT_EQ(Text(c), u"one");
  // The reference turns the next line into a self-assignment, which must not lose the text.
  const QORString& alias = c;
  c = alias;
  EXPECT_EQ(Text(c), u"one");
  c = QORString();
  EXPECT_EQ(c.WideText(), nullptr);
}

TEST(QORString, AssignCodePage) {
  QORString s(u"keep");
  // An unknown code page or a length of 0 returns 0 and keeps the old text. An empty source with
  // length -1 also returns 0 but empties the text, so the result alone does not tell these cases
  // apart.
  EXPECT_EQ(s.AssignCodePage("abc", -1, 4711), 0);
  EXPECT_EQ(Text(s), u"keep");
  EXPECT_EQ(s.AssignCodePage("abc", 0, win::CP_UTF8), 0);
  EXPECT_EQ(Text(s), u"keep");
  EXPECT_EQ(s.AssignCodePage("", -1, win::CP_UTF8), 0);
  EXPECT_EQ(Text(s), u"");
  // Five bytes become three units, because code page 932 uses two bytes for each of the two kanji.
  EXPECT_EQ(s.AssignCodePage("\x93\xFA\x96\x7B!", -1, 932), 3);
  EXPECT_EQ(Text(s), u"\u65E5\u672C!");
  EXPECT_EQ(s.AssignCodePage("\xCF\xF0\xE8", 2, 1251), 2);
  EXPECT_EQ(Text(QORString("\xE0\xE1", -1, 1251)), u"\u0430\u0431");
}

TEST(QORString, NarrowAssignmentsUseTheirFlag) {
  QORString s;
  s.AssignCp1252("\x93q\x94xyz", 3);
  EXPECT_EQ(Text(s), u"\u201Cq\u201D");
  s.AssignNarrow("\xC3\xA9");
  EXPECT_EQ(Text(s), u"\u00E9");
  s.AssignNarrow("\xC3\xA9zz", 2);
  EXPECT_EQ(Text(s), u"\u00E9");
  // The flag true reads the bytes as Windows-1252, where 0x80 is the euro sign, whatever the ANSI
  // code page is.
  EXPECT_EQ(s.SetNarrow("\x80", 1, true), 1);
  EXPECT_EQ(Text(s), u"\u20AC");
  EXPECT_EQ(s.SetWide(u"abcdef", 2), 2);
  EXPECT_EQ(Text(s), u"ab");
  EXPECT_EQ(Text(QORString("\x80", true)), u"\u20AC");
  EXPECT_EQ(s.AssignNarrow(static_cast<const char*>(nullptr), -1), nullptr);
}

TEST_F(QORStringOn1252, NarrowFormsUseTheTable) {
  QORString euro(u"\u20AC");
  EXPECT_STREQ(euro.NarrowText(), "\x80");
  QORString zhe(u"\u0416");
  EXPECT_STREQ(zhe.NarrowText(), "?");
  // Compares pointers, not texts: while the ANSI code page is 1252, both forms share one buffer.
  EXPECT_EQ(zhe.NarrowText(), zhe.Cp1252Text());  // one cache on 1252
  QORString s;
  s.AssignNarrow("\x93ok\x94");
  EXPECT_EQ(Text(s), u"\u201Cok\u201D");
  EXPECT_TRUE(s.equals("\x93ok\x94") || !g_systemCodePageIs1252);
  EXPECT_EQ(s.Compare("\x93ok\x94", true), 0);
}

}  // namespace
