/*
 * Compares formatted text and return values with what the Microsoft printf family gives, for
 * narrow and wide formats. platform::Format returns a string and serves the checks on content,
 * while win::_vsnprintf and win::_snwprintf write to a buffer and serve the checks on bounds.
 * Bounded() reaches the va_list form from a plain call. Text of the other width passes through the
 * ANSI code page, a setting that Format reads without being given it, so a test that changes it
 * has to set it back.
 */
#include "platform/format/Printf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"

namespace {

using platform::Format;

int Bounded(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is passed on unchanged, so a caller can tell a length from the -1 for output that
  // did not fit.
  const int result = win::_vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

TEST(Printf, FormatsTheMicrosoftDialect) {
  const long long big = -1234567890123LL;
  struct Case {
    std::string got;
    std::string want;
  };
  // "%hd" keeps the low 16 bits: 70000 - 65536 = 4464. "%.f" rounds exact halves to the even
  // digit, so 2.5 gives 2 and 3.5 gives 4, and 1.25 with one decimal gives 1.2. A negative "*"
  // width means left alignment, so -4 pads 7 on the right. "%p" prints 16 upper-case digits
  // without a prefix.
  const Case cases[] = {
      {Format("%I64x", 0x123456789ABCULL), "123456789abc"},
      {Format("%I64d", big), "-1234567890123"},
      {Format("%I64u|%llu", 18446744073709551615ULL, 1ULL), "18446744073709551615|1"},
      {Format("%S", u"wide"), "wide"},
      {Format("%hs|%ls", "n", u"w"), "n|w"},
      {Format("[%-*d]", 5, 42), "[42   ]"},
      {Format("[%*d]", -4, 7), "[7   ]"},
      {Format("%.f", 2.5), "2"},
      {Format("%.f", 3.5), "4"},
      {Format("%05lu", DWORD(42)), "00042"},
      {Format("%lu", DWORD(4000000000u)), "4000000000"},
      {Format("%ld", LONG(-5)), "-5"},
      {Format("%hd|%hu", 70000, 70000), "4464|4464"},
      {Format("%d %i %o %u %x %X", -1, 2, 8, 3u, 255, 255), "-1 2 10 3 ff FF"},
      {Format("%+d|% d|%+5.3d|%-5d|%05d", 3, 3, 3, -3, -3), "+3| 3| +003|-3   |-0003"},
      {Format("%#x|%#X|%#o|%#x", 255, 255, 8, 0), "0xff|0XFF|010|0"},
      {Format("%.0d|%.3x", 0, 10), "|00a"},
      {Format("%e|%E|%g|%G", 12345.678, 0.5, 0.0001, 1e20),
       "1.234568e+04|5.000000E-01|0.0001|1E+20"},
      {Format("%08.3f|%-8.2f|%+.1f", -3.14159, 2.0, 1.25), "-003.142|2.00    |+1.2"},
      {Format("%c%c%C", 'a', 'b', u'c'), "abc"},
      {Format("[%5s|%-5s|%.2s|%5.1s]", "ab", "ab", "abcdef", "xyz"),
       "[   ab|ab   |ab|    x]"},
      {Format("%s|%S", static_cast<const char*>(nullptr),
              static_cast<const WCHAR*>(nullptr)),
       "(null)|(null)"},
      {Format("100%%"), "100%"},
      {Format("%Iu|%zu", size_t(7), size_t(8)), "7|8"},
      {Format("%p", reinterpret_cast<void*>(0x12FF7C)), "000000000012FF7C"},
      {Format("%I32d", -7), "-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

// The C library is the oracle; precisions past a few thousand digits are
// where a cut would show.
TEST(Printf, LongPrecisionsGiveEveryDigit) {
  struct Case {
    const char* format;
    double value;
  };
  const Case cases[] = {
      {"%.4104f", 1.0},         {"%.5000e", -1.5e-300},  {"%#.4200g", 1e-10},
      {"%#.4200G", 123.5},      {"%.4200g", 0.1},        {"%.5000a", 1.875},
      {"%.4097A", -3e200},      {"%-+4300.4100f", 2.5},  {"%08000.4097E", 1e300},
      {"%.4097f", HUGE_VAL},    {"%.4097e", NAN},        {"%.4096f", 0.3},
  };
  for (const Case& c : cases) {
    // With no buffer and size 0 the C library returns the length it would need, without the
    // terminator. The second call prints into a string one longer, and resize() then drops the
    // terminator.
    const int length = std::snprintf(nullptr, 0, c.format, c.value);
    std::string want(size_t(length) + 1, '\0');
    std::snprintf(want.data(), want.size(), c.format, c.value);
    want.resize(size_t(length));
    EXPECT_EQ(Format(c.format, c.value), want) << c.format;
    std::vector<char> buffer(want.size() + 1);
    EXPECT_EQ(Bounded(buffer.data(), buffer.size(), c.format, c.value), length) << c.format;
    EXPECT_EQ(std::string(buffer.data()), want) << c.format;
    // One unit less than the text itself. "%.4104f" of 1.0 has 4106 characters, so a count of 4105
    // has to give -1.
    EXPECT_EQ(Bounded(buffer.data(), want.size() - 1, c.format, c.value), -1) << c.format;
    // The formats are plain ASCII, so widening them character by character is exact.
    const std::u16string wideFormat(c.format, c.format + std::strlen(c.format));
    EXPECT_EQ(Format(wideFormat.c_str(), c.value), std::u16string(want.begin(), want.end()))
        << c.format;
  }
}

TEST(Printf, UnknownConversionsAreCopiedAsTheyStand) {
  EXPECT_EQ(Format("a%Zb%", 1), "a%Zb%");
  // The unknown "%y" takes no argument, so "%d" still receives the 5.
  EXPECT_EQ(Format("%y%d", 5), "%y5");
}

TEST(Printf, WideFormatsSwapTheMeaningOfSAndC) {
  // In a wide format "%s" takes wide text and "%S" narrow text. The bytes C3 A9 are the UTF-8 form
  // of one character and have to arrive as one unit.
  EXPECT_EQ(Format(u"%s|%S|%hs|%ls", u"w\u00E9", "n\xC3\xA9", "h", u"l"),
            u"w\u00E9|n\u00E9|h|l");
  EXPECT_EQ(Format(u"%c%C%lc%hc", u'\u20AC', 'x', u'y', 'z'), u"\u20ACxyz");
  EXPECT_EQ(Format(u"%-*d|%I64X|%5.2f", 4, 1, 0xABCDEF0123ULL, 3.14159),
            u"1   |ABCDEF0123| 3.14");
  // Here the precision counts wide units, not source bytes: the nine bytes hold three characters
  // and two of them are kept.
  EXPECT_EQ(Format(u"%.2S", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), u"\u65E5\u672C");
}

TEST(Printf, OtherWidthTextGoesThroughTheAnsiCodePage) {
  // UTF-8 by default: "%S" of a wide text gives its UTF-8 bytes, and the
  // precision counts bytes without cutting a character.
  EXPECT_EQ(Format("%S", u"\u65E5\u672C"), "\xE6\x97\xA5\xE6\x9C\xAC");
  // Each character takes three bytes. A limit of 4 has room for one whole character, and the spare
  // byte stays unused.
  EXPECT_EQ(Format("[%.4S]", u"\u65E5\u672C"), "[\xE6\x97\xA5]");
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
  // Code page 1252 has the euro sign at 0x80 but no Cyrillic letters, so the second character
  // becomes "?".
  EXPECT_EQ(Format("%S|%C", u"\u20AC\u0416", u'\u00E9'), "\x80?|\xE9");
  EXPECT_EQ(Format(u"%S", "\x93ok\x94"), u"\u201Cok\u201D");
  // The EXPECT checks above do not leave the test on failure, so this line is reached and later
  // tests find UTF-8 again.
  platform::SetAnsiCodePage(win::CP_UTF8);
}

TEST(Printf, CountConversionStoresTheUnitsSoFar) {
  int count = -1;
  EXPECT_EQ(Format("abc%n%d", &count, 5), "abc5");
  // "%n" stores what was written before it, the three units of "abc", and adds nothing to the
  // output itself.
  EXPECT_EQ(count, 3);
}

TEST(Vsnprintf, HasTheMicrosoftBounds) {
  char buffer[8];
  // The filler shows which bytes a call wrote and which it left alone.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Bounded(buffer, 8, "%d", 12345), 5);
  EXPECT_STREQ(buffer, "12345");

  // Exactly full: count units, no terminator.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Bounded(buffer, 5, "%d", 12345), 5);
  EXPECT_EQ(std::string(buffer, 6), "12345x");

  // Too long: count units written, -1.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Bounded(buffer, 4, "%s", "abcdefgh"), -1);
  EXPECT_EQ(std::string(buffer, 5), "abcdx");

  // A null buffer with count 0 asks for the length and gets 8. With a count above 0 the null
  // buffer is an error, even though "abc" would fit in 4.
  EXPECT_EQ(Bounded(nullptr, 0, "%s", "abcdefgh"), 8);
  EXPECT_EQ(Bounded(nullptr, 4, "abc"), -1);
  EXPECT_EQ(Bounded(buffer, 4, nullptr), -1);
}

TEST(Vsnprintf, WideFormBoundsInUnits) {
  WCHAR buffer[4];
  EXPECT_EQ(win::_snwprintf(buffer, 4, u"%s", u"\u65E5\u672C"), 2);
  EXPECT_EQ(std::u16string(buffer), u"\u65E5\u672C");
  EXPECT_EQ(win::_snwprintf(buffer, 4, u"%d", 123456), -1);
  // The buffer is full and has no terminator, so the length has to be given.
  EXPECT_EQ(std::u16string(buffer, 4), u"1234");
}

}  // namespace
