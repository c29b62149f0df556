/*
 * Checks which byte runs IsTextUnicode takes for little-endian UTF-16, and which it does not.
 */
#include "platform/text/TextUnicodeTest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t u : text) {
    // The low byte goes first whatever the host's byte order, so U+4E2D becomes 2D 4E.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST(TextUnicodeTest, TellsUtf16FromNarrowText) {
  struct Case {
    std::string bytes;
    bool unicode;
  } cases[] = {
      {Utf16le(u"plain text in UTF-16"), true},
      {"\xFF\xFE" + Utf16le(u"\u4e2d\u6587"), true},
      {"\xFE\xFF" + std::string("\0a\0b", 4), false},
      {"plain narrow text", false},
      {Utf16le(u"odd") + "x", false},
      {Utf16le(u"line\r\n").substr(1) + "x", false},
      {"x", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win::IsTextUnicode(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr) != FALSE, c.unicode)
        << c.bytes;
  std::string bytes = Utf16le(u"abc");
  // The mask goes in as the tests to run and comes back as those that passed.
  int tests = win::IS_TEXT_UNICODE_STATISTICS;
  EXPECT_TRUE(win::IsTextUnicode(bytes.data(), static_cast<int>(bytes.size()), &tests));
  EXPECT_EQ(tests, win::IS_TEXT_UNICODE_STATISTICS);
}

}  // namespace
