/*
 * Checks the parser that turns lines of id, tab and text into a string table. A full sample covers
 * comments, escapes and line ends; a list of bad inputs then fixes the message for each error. On
 * failure the table is emptied, so no half-read table gets out.
 */
#include "foundation/text/StringTableText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(StringTableText, ReadsIdsEscapesCommentsAndUtf8) {
  std::map<UINT, std::u16string> table;
  // A successful parse must clear an old message.
  std::string error = "stale";
  ASSERT_TRUE(ParseStringTableText("# a comment\n"
                                   "\n"
                                   "6161\tplain text\r\n"
                                   "2\tsays \\\"hi\\\"\\nthen\\ttab \\\\ \\x41 it's\n"
                                   "65535\tcaf\xC3\xA9 \xE2\x82\xAC\n"
                                   "7\t\n"
                                   "8\tlast line without end",
                                   &table, &error))
      << error;
  EXPECT_EQ(error, "");
  const std::map<UINT, std::u16string> expected = {
      {6161, u"plain text"},
      {2, u"says \"hi\"\nthen\ttab \\ A it's"},
      {65535, u"caf\u00E9 \u20AC"},
      {7, u""},
      {8, u"last line without end"},
  };
  EXPECT_EQ(table, expected);
}

TEST(StringTableText, ABadLineNamesItselfAndLeavesTheTableEmpty) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1\tok\nno tab here\n", "line 2: no tab after the id"},
      {"12a\tx\n", "line 1: the id must be 1 to 5 decimal digits"},
      {"\tx\n", "line 1: the id must be 1 to 5 decimal digits"},
      {"123456\tx\n", "line 1: the id must be 1 to 5 decimal digits"},
      {"0\tx\n", "line 1: the id must lie in 1-65535"},
      {"65536\tx\n", "line 1: the id must lie in 1-65535"},
      {"5\ta\n#\n5\tb\n", "line 3: id 5 appears twice"},
      {"5\tbad \\q escape\n", "line 1: unknown escape \\q"},
      {"5\tends in \\\n", "line 1: a backslash ends the text"},
      {"5\t\\x4\n", "line 1: \\x needs two hexadecimal digits, not 00"},
      {"5\t\\x00\n", "line 1: \\x needs two hexadecimal digits, not 00"},
      {"5\t\xFF\xFE\n", "line 1: the text is not UTF-8"},
      {"5\t\\xC3\n", "line 1: the text is not UTF-8"},
  };
  for (const auto& c : cases) {
    // Starts with an entry so that the check for an empty table proves it was cleared.
    std::map<UINT, std::u16string> table = {{1, u"old"}};
    std::string error;
    EXPECT_FALSE(ParseStringTableText(c.text, &table, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(table.empty()) << c.text;
  }
}

}  // namespace
