/*
 * Checks free text helpers: bounded formatting, number and counted buffer conversion, splitting,
 * wrapping, turning addresses into links, and loading strings from a module table. Many of them
 * write through an output pointer, so the tests reuse one variable across calls to show that old
 * content is replaced, or kept where no format was given. The narrow and wide versions are
 * expected to behave alike.
 */
#include "foundation/text/TextHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextHelpersTest, FormatTextCutsAt2047) {
  std::string out = "old";
  EXPECT_EQ(FormatText(&out, "%s=%d", "a", 5), 3);
  EXPECT_EQ(out, "a=5");
  // Cutting returns -1 but leaves the first 2047 characters in the output; a text of exactly 2047
  // still counts as complete.
  EXPECT_EQ(FormatText(&out, "%s", std::string(3000, 'x').c_str()), -1);
  EXPECT_EQ(out, std::string(2047, 'x'));
  EXPECT_EQ(FormatText(&out, "%s", std::string(2047, 'y').c_str()), 2047);
  EXPECT_EQ(out, std::string(2047, 'y'));
  out = "kept";
  EXPECT_EQ(FormatText(&out, nullptr), 0);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(FormatTextStr(&out, nullptr), nullptr);
  // 2 to the power of 33 does not fit in 32 bits, so a format that read half of the argument would
  // fail.
  EXPECT_STREQ(FormatTextStr(&out, "%I64u", uint64_t{1} << 33), "8589934592");

  std::u16string wide;
  EXPECT_EQ(FormatTextW(&wide, u"%s-%S", u"w", "n"), 3);
  EXPECT_EQ(wide, u"w-n");
  EXPECT_EQ(FormatTextW(&wide, u"%s", std::u16string(2500, u'z').c_str()), -1);
  EXPECT_EQ(wide.size(), 2047u);
  EXPECT_EQ(std::u16string(FormatTextStrW(&wide, u"%u", 7u)), u"7");
}

TEST(TextHelpersTest, NumbersReplaceAndCountedBuffers) {
  // With the flag, numbers below 0x20000000 are written in decimal and those from there on in hex
  // with 0x; 536870911 is the last decimal one. Without the flag the output is hex with no prefix.
  EXPECT_EQ(NumberToText(536870911, true), "536870911");
  EXPECT_EQ(NumberToText(536870912, true), "0x20000000");
  EXPECT_EQ(NumberToText(536870912, false), "20000000");
  EXPECT_EQ(NumberToText(0x80004005, true), "0x80004005");
  EXPECT_EQ(NumberToText(0, false), "0");
  EXPECT_EQ(NumberToTextW(0xFFFFFFFF, true), u"0xFFFFFFFF");

  std::string out;
  ReplaceChar("a\\b\\c", &out, '\\', '/');
  EXPECT_EQ(out, "a/b/c");

  // The array has no terminator at its end. A zero within the count ends the text early, and
  // otherwise the count does.
  const char buffer[10] = {'a', 'b', 'c', 0, 'd', 'e', 'f', 'g', 'h', 'i'};
  StringFromCounted(buffer, 10, &out);
  EXPECT_EQ(out, "abc");
  StringFromCounted(buffer + 4, 3, &out);
  EXPECT_EQ(out, "def");
  StringFromCounted(nullptr, 3, &out);
  EXPECT_EQ(out, "");
  std::u16string wide;
  WStringFromCounted(u"xyz", 2, &wide);
  EXPECT_EQ(wide, u"xy");
}

TEST(TextHelpersTest, SplitFamily) {
  std::vector<std::string> list;
  // Separators in a row count as one and a trailing one adds nothing, but a separator at the very
  // start gives an empty first entry.
  EXPECT_EQ(SplitToStringList(",;", "a,,b;", &list), 2u);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitToStringList(",;", ",a", &list), 2u);
  EXPECT_EQ(list, (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(SplitToStringList(",;", "", &list), 0u);
  EXPECT_EQ(SplitToStringList(",", "whole", &list), 1u);

  std::set<uint32_t> numbers;
  // The result is the size of the set, so the second 3 is not counted. The x is no number and
  // becomes 0.
  EXPECT_EQ(SplitToNumberSet(",", "3,1,3,x", 10, &numbers), 3u);
  EXPECT_EQ(numbers, (std::set<uint32_t>{0, 1, 3}));
  std::vector<uint32_t> hex;
  EXPECT_EQ(SplitToNumberList(",", "ff,10", 16, &hex), 2u);
  EXPECT_EQ(hex, (std::vector<uint32_t>{255, 16}));
  // The leading blank gives an empty entry, read as 0, and -1 wraps around to 0xFFFFFFFF.
  EXPECT_EQ(SplitToNumberList(" ", " 7 -1", 10, &hex), 3u);
  EXPECT_EQ(hex, (std::vector<uint32_t>{0, 7, 0xFFFFFFFF}));

  std::set<std::string> strings;
  EXPECT_EQ(SplitToStringSet("|", "b|a|b", &strings), 2u);
  std::vector<std::u16string> wide;
  EXPECT_EQ(SplitToWStringList(u";", u"\u00E9;x;", &wide), 2u);
  EXPECT_EQ(wide, (std::vector<std::u16string>{u"\u00E9", u"x"}));
}

TEST(TextHelpersTest, WrapText) {
  std::string short74(74, 'a');
  EXPECT_EQ(WrapText(short74.c_str(), 75), short74);
  EXPECT_EQ(WrapText(nullptr, 75), "");

  std::string word(10, 'w'), ten;
  for (int i = 0; i < 10; ++i) ten += (i ? " " : "") + word;
  std::string first, second;
  // The width is no hard limit: the first line takes eight words with their blanks, 88 characters
  // for a width of 75. The blank before the break stays on the line.
  for (int i = 0; i < 8; ++i) first += word + " ";
  second = word + " " + word;
  EXPECT_EQ(WrapText(ten.c_str(), 75), first + "\n" + second);

  EXPECT_EQ(WrapText("alpha\n   beta gamma", 5), "alpha\nbeta gamma");
  // Further blanks at a break are dropped, the empty line inside the text survives and the final
  // line break goes.
  EXPECT_EQ(WrapText("one  two\n\nthree\n", 3), "one \ntwo\n\nthree");
  EXPECT_EQ(WrapTextW(u"ab cd ef", 2), u"ab \ncd \nef");
}

TEST(TextHelpersTest, LinkifyUrls) {
  const std::u16string opening = u"<a style=\"color:black;\" target=\"_blank\" href=\"";
  std::u16string text = u"See www.x.org.";
  LinkifyUrls(&text);
  EXPECT_EQ(text, u"See " + opening + u"http://www.x.org\">www.x.org</a>.");

  // The question mark is not an address character, so the link ends before it and the rest follows
  // as plain text.
  text = u"https://a.b/c?d and http://e.f";
  LinkifyUrls(&text);
  EXPECT_EQ(text, opening + u"https://a.b/c\">https://a.b/c</a>?d and " + opening +
                      u"http://e.f\">http://e.f</a>");

  std::u16string plain = u"nothing to see here";
  text = plain;
  LinkifyUrls(&text);
  EXPECT_EQ(text, plain);

  // Addresses inside a link stay alone, whether the quote is escaped or not.
  std::u16string escaped = u"<a href=\\\"http://x.y\\\">http://x.y</a> then www.z.com";
  text = escaped;
  LinkifyUrls(&text);
  EXPECT_EQ(text, u"<a href=\\\"http://x.y\\\">http://x.y</a> then " + opening +
                      u"http://www.z.com\">www.z.com</a>");
  std::u16string linked = u"<a href=\"http://x.y\">http://x.y</a>";
  text = linked;
  LinkifyUrls(&text);
  EXPECT_EQ(text, linked) << "an existing link is not wrapped twice";

  EXPECT_TRUE(IsUrlSafeChar(u'('));
  EXPECT_FALSE(IsUrlSafeChar(u'?'));
  EXPECT_FALSE(IsUrlSafeChar(u'\u00E9'));
}

}  // namespace

namespace {

TEST(TextHelpersTest, LoadResourceStringReadsTheModuleTable) {
  // Its address serves as a unique module handle for the table.
  int marker = 0;
  HMODULE module = &marker;
  platform::RegisterStringTable(module, {{101, u"Loading \u00E9"}, {102, u""}});
  std::string text = "old";
  EXPECT_EQ(LoadResourceString(module, 101, &text), 10u);
  EXPECT_EQ(text, "Loading \xC3\xA9");
  std::u16string wide = u"old";
  EXPECT_EQ(LoadResourceStringW(module, 101, &wide), 9u);
  EXPECT_EQ(wide, u"Loading \u00E9");
  // An empty entry and a missing id look alike to the caller: both return 0 and empty the output.
  EXPECT_EQ(LoadResourceString(module, 102, &text), 0u);
  EXPECT_EQ(text, "");
  EXPECT_EQ(LoadResourceStringW(module, 999, &wide), 0u);
  EXPECT_EQ(wide, u"");
  platform::UnregisterStringTable(module);
  EXPECT_EQ(LoadResourceString(module, 101, &text), 0u);

  // Room for three characters and the terminator, so the loaded text is cut and 3 is returned.
  char small[4];
  platform::RegisterStringTable(module, {{1, u"abcdef"}});
  EXPECT_EQ(win::LoadStringA(module, 1, small, sizeof small), 3);
  EXPECT_STREQ(small, "abc");
  platform::UnregisterStringTable(module);
}

}  // namespace
