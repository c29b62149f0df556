/*
 * Checks the fts helpers that work on text alone: version and number parsing, wildcard matching,
 * splitting, formatting, path pieces and code page conversion. There is no fixture and no shared
 * state, so the tests do not depend on their order. Several run a table of inputs and expected
 * results through one loop. Buffers and outputs are preset to marker values where a check must
 * tell a written slot from an untouched one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/fts/FtsUtilities.h"

namespace {

// The parts start at 77, so one that the parser leaves unwritten shows up as 77 instead of passing
// for a parsed 0.
std::vector<uint32_t> Parts(const char* text) {
  fts::DottedVersion v;
  v.first = v.second = v.third = v.fourth = 77;
  fts::ParseDottedVersion(text, v);
  return {v.first, v.second, v.third, v.fourth};
}

TEST(FtsText, ParseDottedVersion) {
  using V = std::vector<uint32_t>;
  // A part of 1000 becomes 0 while 999 further down is kept, and the parts after it are still
  // read.
  EXPECT_EQ(Parts("1.1000.3.4"), (V{1, 0, 3, 4}));
  // A minus at the very start zeroes everything, even the 2. In a later part it is skipped, so
  // "-7" below reads as 7.
  EXPECT_EQ(Parts("-1.2"), (V{0, 0, 0, 0}));
  EXPECT_EQ(Parts("5"), (V{5, 0, 0, 0}));
  EXPECT_EQ(Parts("1.2.3.4.5"), (V{1, 2, 3, 4}));
  EXPECT_EQ(Parts("4.-7.x9.12abc"), (V{4, 7, 0, 12}));
  EXPECT_EQ(Parts("999.99999999999999999999.1"), (V{999, 0, 1, 0}));
  EXPECT_EQ(Parts(""), (V{0, 0, 0, 0}));
  EXPECT_EQ(Parts(nullptr), (V{0, 0, 0, 0}));
}

TEST(FtsText, CompareDottedVersionDecidesOnTheFirstDifference) {
  // The third part decides: 3 is less than 10 as a number, though not as text, and the smaller
  // fourth part of b no longer counts.
  fts::DottedVersion a{1, 2, 3, 4}, b{1, 2, 10, 0}, c{1, 2, 3, 4};
  EXPECT_EQ(fts::CompareDottedVersion(a, b), -1);
  EXPECT_EQ(fts::CompareDottedVersion(b, a), 1);
  EXPECT_EQ(fts::CompareDottedVersion(a, c), 0);
}

TEST(FtsText, SplitNumbersSkipsEmptyTokensAndStopsAtTheCapacity) {
  int32_t values[8];
  std::fill(std::begin(values), std::end(values), 99);
  EXPECT_EQ(fts::SplitNumbers("1,,2,30", values, 8, ','), 3);
  // A zero follows the last value when there is room, and slots beyond it keep their 99. With
  // capacity 2 below, both slots hold values and no zero is written.
  EXPECT_EQ(std::vector<int32_t>(values, values + 5), (std::vector<int32_t>{1, 2, 30, 0, 99}));
  std::fill(std::begin(values), std::end(values), 99);
  EXPECT_EQ(fts::SplitNumbers("1,,2,30", values, 2, ','), 2);
  EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{1, 2, 99}));
  // Four tokens count: " z" has no digits and gives 0, and the last one is clamped to INT32_MAX.
  // The fifth slot is the closing zero.
  EXPECT_EQ(fts::SplitNumbers(";; -5;+7x; z;99999999999", values, 8, ';'), 4);
  EXPECT_EQ(std::vector<int32_t>(values, values + 5),
            (std::vector<int32_t>{-5, 7, 0, INT32_MAX, 0}));
  // The zero is written even when nothing was found; the slot held -5 from the call before.
  EXPECT_EQ(fts::SplitNumbers("", values, 8, ','), 0);
  EXPECT_EQ(values[0], 0);
}

TEST(FtsText, MatchWildcardHonoursOnlyLeadingAndTrailingStars) {
  // A star inside the pattern is an ordinary character, so "a*c" matches itself but not "abc".
  // Case is ignored. An empty pattern matches "abc", yet an empty name does not match even "*".
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"Setup.EXE", u"*.exe", true}, {u"readme", u"READ*", true},   {u"aab", u"*ab*", true},
      {u"", u"*", false},             {u"abc", u"*abcd*", false},    {u"abc", u"", true},
      {u"abc", u"*", true},           {u"abc", u"ABC", true},        {u"abc", u"ab", false},
      {u"a*c", u"a*c", true},         {u"abc", u"a*c", false},       {u"ab", u"abc*", false},
      {u"ab", u"*xab", false},        {u"xab", u"*AB", true},        {u"a", u"**", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fts::MatchWildcard(c.name, c.pattern), c.match)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  // Null matches nothing, unlike the empty pattern in the table.
  EXPECT_FALSE(fts::MatchWildcard(u"abc", nullptr));
}

TEST(FtsText, SplitFirstAndLast) {
  // Empty pieces are skipped at the front but kept at the end: "|A|B" gives A first, while "A|B|"
  // has an empty last piece. Text without a bar counts as last only.
  struct Case {
    const char16_t* text;
    const char16_t* first;
    const char16_t* last;
  } cases[] = {
      {u"A|B|C", u"A", u"C"}, {u"|A|B", u"A", u"B"}, {u"A|B|", u"A", u""},
      {u"solo", u"", u"solo"}, {u"", u"", u""},       {u"||", u"", u""},
  };
  for (const auto& c : cases) {
    std::u16string first = u"x", last = u"y";
    // The last piece is passed before the first; both are strings, so a swap would still compile.
    fts::SplitFirstAndLast(c.text, last, first);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(FtsText, ConnectionEndPoint) {
  // The result joins server, database and provider, leaving out a missing database. DSN can stand
  // in for the server. Without both a server and a provider, or with lower-case keys, the end
  // point is unknown.
  struct Case {
    const char16_t* text;
    const char16_t* endPoint;
  } cases[] = {
      {u"Provider=SQLOLEDB;Server=db1;Database=sales", u"db1-sales-SQLOLEDB"},
      {u"Server=x;Provider=P", u"x-P"},
      {u"DSN=d;Provider=P", u"d-P"},
      {u"Server=x", u"Unknown EndPoint"},
      {u"Provider=P", u"Unknown EndPoint"},
      {u"provider=P;server=x", u"Unknown EndPoint"},
      {u"", u"Unknown EndPoint"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts::ConnectionEndPoint(c.text), c.endPoint);
}

TEST(FtsText, NumberFormatting) {
  // The smallest value has no positive counterpart, so formatting cannot simply negate it.
  EXPECT_EQ(fts::Int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(fts::Int64ToWideString(-42), u"-42");
  EXPECT_EQ(fts::ULongToString(4294967295u), "4294967295");
  EXPECT_EQ(fts::IntToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(fts::LongToString(7), "7");
  EXPECT_EQ(fts::IntToWideString(123), u"123");
  // Five significant digits are kept, and large values switch to an exponent.
  EXPECT_EQ(fts::DoubleToString(3.14159265), "3.1416");
  EXPECT_EQ(fts::DoubleToString(1.0e10), "1e+10");
  EXPECT_EQ(fts::CharToString('q'), "q");
  EXPECT_NE(fts::IsAlpha(u'q'), 0);
  EXPECT_EQ(fts::IsAlpha(u'7'), 0);
}

TEST(FtsPath, PiecesOfAPath) {
  EXPECT_EQ(fts::ExtractFolder("C:\\a\\b.txt"), "C:\\a\\");
  EXPECT_EQ(fts::ExtractBaseName("C:\\a\\b.txt"), "b");
  EXPECT_EQ(fts::ExtractExtension("C:\\a\\b.txt"), "txt");
  EXPECT_EQ(fts::ExtractFileName("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(fts::ExtractFolder(u"/home/u/x.tar.gz"), u"/home/u/");
  // Only the last dot splits off the extension, and a dot in a folder name, as in the next line,
  // does not count.
  EXPECT_EQ(fts::ExtractBaseName(u"/home/u/x.tar.gz"), u"x.tar");
  EXPECT_EQ(fts::ExtractExtension(u"/home/u.d/noext"), u"");
  EXPECT_EQ(fts::ExtractFileName(u"name"), u"name");
  EXPECT_EQ(fts::ExtractFolder(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(fts::ExtractExtension(""), "");
  EXPECT_EQ(fts::DriveLetter("C:\\a"), 'C');
  EXPECT_EQ(fts::DriveLetter("a\\b"), 0);
  EXPECT_EQ(fts::DriveLetter(u"/x"), 0);
  EXPECT_EQ(fts::DriveLetter(u"d:"), u'd');
}

TEST(FtsPath, TrailingSeparators) {
  // An empty path stays empty instead of turning into a lone separator.
  EXPECT_EQ(fts::AddTrailingBackslash(std::string()), "");
  EXPECT_EQ(fts::AddTrailingBackslash(std::string("C:\\")), "C:\\");
  EXPECT_EQ(fts::AddTrailingBackslash(std::string("C:\\a")), "C:\\a\\");
  EXPECT_EQ(fts::AddTrailingBackslash(std::u16string(u"/tmp/")), u"/tmp/");
  // Only one separator is removed, so one of the two remains.
  EXPECT_EQ(fts::RemoveTrailingBackslash(std::string("C:\\a\\\\")), "C:\\a\\");
  EXPECT_EQ(fts::RemoveTrailingBackslash(std::u16string(u"x")), u"x");
  EXPECT_EQ(fts::RemoveTrailingBackslash(std::string()), "");
}

}  // namespace

namespace {

TEST(FtsConvert, ConvertsThroughTheCodePage) {
  EXPECT_EQ(fts::ConvertToWide("caf\xc3\xa9"), u"caf\u00e9");  // the ANSI code page is UTF-8 here
  EXPECT_EQ(fts::ConvertToNarrow(u"caf\u00e9"), "caf\xc3\xa9");
  // The same letter is two bytes in UTF-8 but the single byte E9 in code page 1252.
  EXPECT_EQ(fts::ConvertToWide("caf\xe9", 1252), u"caf\u00e9");
  EXPECT_EQ(fts::ConvertToNarrow(u"caf\u00e9", 1252), "caf\xe9");
  // A character that the code page lacks becomes a question mark.
  EXPECT_EQ(fts::ConvertToNarrow(u"\u4e2d", 1252), "?");
  EXPECT_EQ(fts::ConvertToWide(std::string("ab\0cd", 5)), u"ab");  // up to the first null
  EXPECT_EQ(fts::ConvertToWide(""), u"");
  EXPECT_EQ(fts::ConvertToNarrow(u""), "");
  EXPECT_EQ(fts::ConvertToWide("abc", 12345), u"");  // no such code page
  EXPECT_EQ(fts::ConvertToNarrow(u"abc", 12345), "");
}

}  // namespace
