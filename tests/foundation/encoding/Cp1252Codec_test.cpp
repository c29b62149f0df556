/*
 * Checks the Windows-1252 table functions and the two holder classes that convert between narrow
 * and wide text. The holders use the table when their flag is true and the ANSI code page of the
 * thread when it is false. A holder either keeps its result for Text() or hands it to the caller
 * through an out pointer, and the caller then frees it. Some tests change the thread's code page,
 * a setting that outlasts them, so they set it again at the end.
 */
#include "foundation/encoding/Cp1252Codec.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/TextBuffers.h"
#include "foundation/text/WideToNarrow.h"
#include "platform/codepage/CodePage.h"

namespace {

TEST(Cp1252Codec, MapsSingleCharacters) {
  EXPECT_EQ(Cp1252ToWideChar(0x80), 0x20AC);
  // Byte 0x81 has no character and becomes U+FFFD. The way back mirrors this: U+FFFD gives 0x81,
  // not the default character.
  EXPECT_EQ(Cp1252ToWideChar(0x81), 0xFFFD);
  EXPECT_EQ(Cp1252ToWideChar(0xE9), 0x00E9);
  EXPECT_EQ(Cp1252ToWideChar(0x41), 0x0041);
  EXPECT_EQ(WideCharToCp1252(0xFFFD, '?'), 0x81);
  EXPECT_EQ(WideCharToCp1252(0x0416, '?'), '?');
  // A control unit in this range keeps its number, although byte 0x85 itself decodes to a
  // different character. Going from unit to byte and back is therefore not always the identity.
  EXPECT_EQ(WideCharToCp1252(0x0085, '?'), 0x85);
  EXPECT_EQ(WideCharToCp1252(0x2122, '?'), 0x99);
  EXPECT_EQ(WideCharToCp1252(0, '?'), 0);
  // 0 stands for "not found" here; no default character is involved.
  EXPECT_EQ(Cp1252ReverseLookup(0x0416), 0);
  // Every assigned byte of 0x80-0x9F round-trips.
  for (int b = 0x80; b <= 0x9F; ++b) {
    const WCHAR unit = Cp1252ToWideChar(BYTE(b));
    if (unit != 0xFFFD) {
      // The default of 0 lies outside the tested range, so a unit missing from the reverse table
      // cannot pass by accident.
      EXPECT_EQ(WideCharToCp1252(unit, 0), b);
    }
  }
}

TEST(Cp1252Codec, NeedsUnicodeOnlyForCharactersOutsideTheTable) {
  EXPECT_FALSE(NeedsUnicode(u"price \u20AC"));
  EXPECT_TRUE(NeedsUnicode(u"\u0416"));
  // U+FFFD counts as representable because it has the slot 0x81.
  EXPECT_FALSE(NeedsUnicode(u"\uFFFD"));
  EXPECT_FALSE(NeedsUnicode(nullptr));
  // The count limits the scan.
  EXPECT_FALSE(NeedsUnicode(u"ab\u0416", 2));
  EXPECT_TRUE(NeedsUnicode(u"ab\u0416", 3));
}

TEST(Cp1252Codec, Utf16ToCp1252ReportsDefaultAndUnmappable) {
  const std::u16string text = u"a\u0416b";
  BYTE out[8];
  const WCHAR* source = text.data();
  BYTE* target = out;
  // Source and target are advanced by the call, which is why both are set again before the next
  // one.
  EXPECT_EQ(Utf16ToCp1252(source, source + 3, target, out + 8, '?'), kDefaultUsed);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "a?b");

  source = text.data();
  target = out;
  // A default of 0 forbids replacement: the conversion stops and leaves the source on the
  // character that has no byte.
  EXPECT_EQ(Utf16ToCp1252(source, source + 3, target, out + 8, 0), kUnmappable);
  EXPECT_EQ(source, text.data() + 1);

  source = text.data();
  target = out;
  // Two bytes hold 'a' and '?'. The full target is what gets reported, even though the default
  // character was used on the way.
  EXPECT_EQ(Utf16ToCp1252(source, source + 3, target, out + 2, '?'), kTargetExhausted);
  EXPECT_EQ(target, out + 2);
}

TEST(Cp1252Codec, StringFormsTerminateOrGiveTheEmptyText) {
  WCHAR wide[4];
  // Three characters and the terminator just fill the four units. A fourth character leaves no
  // room for the terminator, and the result is then empty, not cut short.
  EXPECT_EQ(std::u16string(Cp1252StringToWide("\x93hi", -1, wide, 4)), u"\u201Chi");
  EXPECT_EQ(std::u16string(Cp1252StringToWide("\x93hi!", -1, wide, 4)), u"");
  char narrow[4];
  EXPECT_EQ(std::string(WideStringToCp1252(u"\u20AC\u0416x", -1, narrow, 4)),
            "\x80?x");
  EXPECT_EQ(std::string(WideStringToCp1252(u"abcd", -1, narrow, 4)), "");
}

TEST(ConversionHolders, Cp1252FlagUsesTheTable) {
  NarrowToWide quotes("\x93\x94", true);
  ASSERT_NE(quotes.Text(), nullptr);
  EXPECT_EQ(std::u16string(quotes.Text()), u"\u201C\u201D");

  WideToNarrow narrow(u"\u20AC \u0416", true);
  ASSERT_NE(narrow.Text(), nullptr);
  EXPECT_EQ(std::string(narrow.Text()), "\x80 ?");
}

TEST(ConversionHolders, ThreadCodePageFlagUsesTheAnsiCodePage) {
  // The process ANSI code page is UTF-8 unless LOADER_ACP says otherwise.
  NarrowToWide wide("\xC3\xA9t\xC3\xA9", false);
  ASSERT_NE(wide.Text(), nullptr);
  EXPECT_EQ(std::u16string(wide.Text()), u"\u00E9t\u00E9");
  WideToNarrow narrow(u"\u65E5\u672C", false);
  ASSERT_NE(narrow.Text(), nullptr);
  EXPECT_EQ(std::string(narrow.Text()), "\xE6\x97\xA5\xE6\x9C\xAC");
}

// ASCII texts are widened unit for byte only where the code page reads
// them so; every code page gives what its converter gives.
TEST(ConversionHolders, AsciiTextsAsEveryCodePageReadsThem) {
  const UINT saved = platform::ThreadAnsiCodePage();
  const std::string texts[] = {"plain", "a\\b~c", "1+1-", std::string(2000, 'x'), ""};
  for (const UINT codePage : {UINT(65001), UINT(1252), UINT(932), UINT(20127)}) {
    // Code pages that cannot be set here are skipped, so the list may name more than the platform
    // offers.
    if (!platform::SetThreadAnsiCodePage(codePage)) continue;
    for (const std::string& text : texts) {
      // With a length of -1 the converter counts the terminator as well. The buffer has one unit
      // more than the text, and the last unit is dropped afterwards, so empty text gives 1 unit
      // and ends with size 0.
      std::u16string expected(text.size() + 1, u'\0');
      const int units = win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text.c_str(), -1, expected.data(),
                                                 static_cast<int>(expected.size()));
      ASSERT_GT(units, 0) << codePage;
      expected.resize(static_cast<size_t>(units) - 1);
      NarrowToWide held(text.c_str(), false);
      ASSERT_NE(held.Text(), nullptr);
      EXPECT_EQ(std::u16string(held.Text()), expected) << codePage << " " << text.size();
      WCHAR* out = nullptr;
      NarrowToWide handed(text.c_str(), false, &out);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::u16string(out), expected) << codePage;
      FreeWideText(out);
    }
  }
  platform::SetThreadAnsiCodePage(saved);
}

TEST(ConversionHolders, NullTextGivesNothing) {
  // Starts as a non-null value that is never dereferenced, so the null seen below must have been
  // written by the constructor.
  WCHAR* wideOut = reinterpret_cast<WCHAR*>(1);
  NarrowToWide wide(nullptr, true, &wideOut);
  EXPECT_EQ(wide.Text(), nullptr);
  EXPECT_EQ(wideOut, nullptr);
  char* narrowOut = reinterpret_cast<char*>(1);
  WideToNarrow narrow(nullptr, false, &narrowOut);
  EXPECT_EQ(narrow.Text(), nullptr);
  EXPECT_EQ(narrowOut, nullptr);
}

// Short texts go through a stack buffer, long ones straight to the heap;
// with an out pointer the caller owns the result in both cases.
TEST(ConversionHolders, OutPointerHandsOverShortAndLongTexts) {
  // With their terminators, 1023 and 1024 characters take 1024 and 1025 units, so the lengths meet
  // a buffer of 1024 units from both sides.
  for (const size_t length : {size_t(3), size_t(1023), size_t(1024), size_t(5000)}) {
    for (const bool cp1252 : {true, false}) {
      const std::string narrowText(length, 'x');
      WCHAR* wide = nullptr;
      {
        // The holder is destroyed before the text is used, which shows that it no longer owns what
        // it handed over.
        NarrowToWide holder(narrowText.c_str(), cp1252, &wide);
        EXPECT_EQ(holder.Text(), nullptr);
      }
      ASSERT_NE(wide, nullptr);
      EXPECT_EQ(WideLength(wide), length);

      char* narrow = nullptr;
      {
        WideToNarrow holder(wide, cp1252, &narrow);
        EXPECT_EQ(holder.Text(), nullptr);
      }
      ASSERT_NE(narrow, nullptr);
      EXPECT_EQ(std::string(narrow), narrowText) << length << " " << cp1252;
      FreeWideText(wide);
      FreeNarrowText(narrow);
    }
  }
}

TEST(ConversionHolders, ShortCjkTextFitsInTheUtf8ThreadCodePage) {
  // 1000 CJK characters need 3000 bytes in UTF-8, more than two per unit.
  const std::u16string cjk(1000, u'\u65E5');
  char* narrow = nullptr;
  WideToNarrow holder(cjk.c_str(), false, &narrow);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::string(narrow).size(), 3000u);
  FreeNarrowText(narrow);
  const std::u16string longer(2000, u'\u65E5');
  // 2000 characters of three bytes each give the 6000 bytes expected below.
  WideToNarrow heap(longer.c_str(), false);
  ASSERT_NE(heap.Text(), nullptr);
  EXPECT_EQ(std::string(heap.Text()).size(), 6000u);
}

}  // namespace

namespace {

TEST(ConversionHolders, ThreadCodePageCanBeShiftJis) {
  ASSERT_TRUE(platform::SetThreadAnsiCodePage(932));
  {
    NarrowToWide wide("\x93\xFA\x96\x7B", false);
    ASSERT_NE(wide.Text(), nullptr);
    EXPECT_EQ(std::u16string(wide.Text()), u"\u65E5\u672C");
    WideToNarrow narrow(u"\u65E5\u00E9", false);
    ASSERT_NE(narrow.Text(), nullptr);
    // The accented letter has no place in code page 932 and becomes '?', while the first character
    // takes two bytes.
    EXPECT_EQ(std::string(narrow.Text()), "\x93\xFA?");
  }
  // Without this, later tests on the same thread would have their narrow text read as Shift-JIS.
  platform::SetThreadAnsiCodePage(0);
}

}  // namespace
