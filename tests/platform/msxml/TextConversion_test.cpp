// UTF-8 and UTF-16 conversions of the DOM stand-in: valid text against
// iconv, malformed text against the U+FFFD rule.

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

#include "platform/msxml/TextConversion.h"

namespace {

using platform::msxml::Utf16ToUtf8;
using platform::msxml::Utf8ToUtf16;

std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

std::string Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(TextConversion, ValidTextMatchesIconvBothWays) {
  std::mt19937 random(17);
  // Code points of every encoded length, surrogate pairs included.
  std::uniform_int_distribution<int> kind(0, 4);
  for (int round = 0; round < 200; ++round) {
    std::u16string wide;
    for (int n = random() % 40; n > 0; --n) {
      char32_t c = 0;
      switch (kind(random)) {
        case 0: c = random() % 0x80; break;
        case 1: c = 0x80 + random() % (0x800 - 0x80); break;
        case 2: c = 0x800 + random() % (0xD800 - 0x800); break;
        case 3: c = 0xE000 + random() % (0x10000 - 0xE000); break;
        default: c = 0x10000 + random() % (0x110000 - 0x10000); break;
      }
      if (c < 0x10000) {
        wide += static_cast<char16_t>(c);
      } else {
        wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    std::string utf8 = Utf16ToUtf8(wide);
    EXPECT_EQ(utf8, Iconv("UTF-8", "UTF-16LE", Bytes(wide)));
    EXPECT_EQ(Utf8ToUtf16(utf8), wide);
  }
}

TEST(TextConversion, MalformedUnitsBecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                    // stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong form
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"x\xE2\x82", u"x\uFFFD\uFFFD"},            // cut off at the end
      {"\xE2(\xAC", u"\uFFFD(\uFFFD"},            // bad continuation
      {"\xEF\xBF\xBD", u"\uFFFD"},                // U+FFFD itself
      {"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.utf8;
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");           // lone high surrogate
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // reversed pair
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");                 // high surrogate at the end
}

}  // namespace
