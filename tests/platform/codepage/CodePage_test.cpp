/*
 * Checks the code page conversions in both directions against exact text, return counts and
 * last-error values. ToWide and ToNarrow wrap the usual pair of calls, one to measure and one to
 * fill, so most tests read as input and expected output. The ANSI code page of the process and the
 * override of the thread are state that outlives a call, so the tests that change them set UTF-8
 * and 0 again before they end. The error tests call the functions directly, since the helpers do
 * not look at the error code.
 */
#include "platform/codepage/CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using win::CP_UTF8;

// The call without a buffer returns the units needed, and the second call must return the same
// number. A result of 0, from a failed call for instance, skips the second call and gives an empty
// string.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  const int n = win::MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()),
                                         nullptr, 0);
  std::u16string out(size_t(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(win::MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()),
                                       out.data(), n),
              n);
  }
  return out;
}

// Both calls get usedDefault, so the caller sees the value left by the last one. For UTF-8 leave
// defaultChar null, as ReportsWin32Errors expects it to be refused.
std::string ToNarrow(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr,
                     const char* defaultChar = nullptr, DWORD flags = 0) {
  const int n = win::WideCharToMultiByte(cp, flags, text.data(), int(text.size()),
                                         nullptr, 0, defaultChar, usedDefault);
  std::string out(size_t(n), '\0');
  if (n > 0) {
    EXPECT_EQ(win::WideCharToMultiByte(cp, flags, text.data(), int(text.size()),
                                       out.data(), n, defaultChar, usedDefault),
              n);
  }
  return out;
}

TEST(CodePage, AnsiCodePageDefaultsToUtf8AndCanBeSet) {
  // The default is checked only when LOADER_ACP is unset, so a run that sets it does not fail
  // here.
  if (std::getenv("LOADER_ACP") == nullptr) {
    EXPECT_EQ(win::GetACP(), CP_UTF8);
  }
  ASSERT_TRUE(platform::SetAnsiCodePage(CP_UTF8));
  // A refused page must leave the earlier setting in place, which the next check confirms.
  EXPECT_FALSE(platform::SetAnsiCodePage(4711));
  EXPECT_EQ(win::GetACP(), CP_UTF8);
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
  EXPECT_EQ(win::GetACP(), 1252u);
  EXPECT_EQ(win::GetOEMCP(), 437u);
  // Byte 0x80 is the euro sign in 1252 but ill-formed alone in UTF-8, so this result shows that
  // CP_ACP follows the new setting.
  EXPECT_EQ(ToWide(win::CP_ACP, "\x80"), u"\u20AC");
  platform::SetAnsiCodePage(CP_UTF8);
}

TEST(CodePage, ThreadCodePageIsAPerThreadOverride) {
  ASSERT_TRUE(platform::SetThreadAnsiCodePage(1251));
  EXPECT_EQ(platform::ThreadAnsiCodePage(), 1251u);
  EXPECT_EQ(ToWide(win::CP_THREAD_ACP, "\xC0"), u"\u0410");
  UINT other = 0;
  std::thread([&] { other = platform::ThreadAnsiCodePage(); }).join();
  EXPECT_EQ(other, win::GetACP());
  // Zero removes the override, and the thread falls back to the process code page.
  EXPECT_TRUE(platform::SetThreadAnsiCodePage(0));
  EXPECT_EQ(platform::ThreadAnsiCodePage(), win::GetACP());
}

TEST(CodePage, MinusOneLengthCountsTheTerminator) {
  EXPECT_EQ(win::MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  // The ones ensure that the terminator which ends the string below was written by the call.
  WCHAR buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(win::MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 8), 4);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // U+00E9 takes two bytes in UTF-8, and the terminator makes three.
  EXPECT_EQ(win::WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr,
                                     nullptr),
            3);
}

TEST(CodePage, ReportsWin32Errors) {
  WCHAR wide[2];
  char narrow[2];
  struct Case {
    std::function<int()> call;
    DWORD error;
  };
  const Case cases[] = {
      {[&] { return win::MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 2); }, 87},
      {[&] { return win::MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 2); }, 87},
      {[&] { return win::MultiByteToWideChar(4711, 0, "a", 1, wide, 2); }, 87},
      {[&] { return win::MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2); }, 122},
      {[&] {
         return win::MultiByteToWideChar(CP_UTF8, win::MB_PRECOMPOSED, "a", 1, wide, 2);
       },
       1004},
      {[&] {
         // These bytes would encode the surrogate U+D800. With the strict flag the call fails,
         // where without it each byte becomes U+FFFD.
         return win::MultiByteToWideChar(CP_UTF8, win::MB_ERR_INVALID_CHARS,
                                         "\xED\xA0\x80", 3, wide, 2);
       },
       1113},
      {[&] {
         return win::WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 2, nullptr,
                                         nullptr);
       },
       122},
      {[&] {
         return win::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, "?", nullptr);
       },
       87},
      {[&] {
         return win::WideCharToMultiByte(CP_UTF8, win::WC_ERR_INVALID_CHARS, u"\xD800",
                                         1, narrow, 2, nullptr, nullptr);
       },
       1113},
      {[&] {
         return win::WideCharToMultiByte(1252, win::WC_ERR_INVALID_CHARS, u"a", 1,
                                         narrow, 2, nullptr, nullptr);
       },
       1004},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Cleared first, so an error left by the case before cannot pass for this one.
    win::SetLastError(0);
    EXPECT_EQ(c.call(), 0) << "case " << index;
    EXPECT_EQ(win::GetLastError(), c.error) << "case " << index;
    ++index;
  }
}

TEST(CodePage, Utf8ReplacesIllFormedInput) {
  // One U+FFFD stands for each byte that cannot belong to a sequence: 0xC0 and the stray 0x80 give
  // two.
  EXPECT_EQ(ToWide(CP_UTF8, "a\xC0\x80z"), u"a\uFFFD\uFFFDz");
  EXPECT_EQ(ToWide(CP_UTF8, "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // A valid start that is cut short gives a single U+FFFD for both bytes.
  EXPECT_EQ(ToWide(CP_UTF8, "\xE2\x82"), u"\uFFFD");
  EXPECT_EQ(ToWide(CP_UTF8, "\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(ToWide(CP_UTF8, "\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(ToNarrow(CP_UTF8, u"x\xDC00"), "x\xEF\xBF\xBD");
  EXPECT_EQ(ToNarrow(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, Windows1252UsesTheBuiltInTable) {
  // Byte 0x81 has no character in this table and reads as U+FFFD, yet U+0081 is written back as
  // 0x81 without counting as a default.
  EXPECT_EQ(ToWide(1252, "\x80\x81\x93\xE9"), u"\u20AC\uFFFD\u201C\u00E9");
  BOOL used = TRUE;
  EXPECT_EQ(ToNarrow(1252, u"\u20AC\u0081\u00E9", &used), "\x80\x81\xE9");
  EXPECT_FALSE(used);
  // The emoji is two UTF-16 units but gives one question mark, so four units become three bytes.
  EXPECT_EQ(ToNarrow(1252, u"a\u0416\U0001F600", &used), "a??");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToNarrow(1252, u"\u0416", &used, "#"), "#");
}

TEST(CodePage, OtherCodePagesGoThroughIconv) {
  // Shift-JIS (CP932): "日本" and a half-width katakana.
  const std::string sjis = "\x93\xFA\x96\x7B\xB1";
  EXPECT_EQ(ToWide(932, sjis), u"\u65E5\u672C\uFF71");
  BOOL used = TRUE;
  EXPECT_EQ(ToNarrow(932, u"\u65E5\u672C\uFF71", &used), sjis);
  EXPECT_FALSE(used);
  // U+0416 exists in this page as 84 47, while U+00E9 does not and becomes the question mark.
  EXPECT_EQ(ToNarrow(932, u"\u65E5\u0416\u00E9x", &used), "\x93\xFA\x84\x47?x");
  EXPECT_TRUE(used);
  // A lead byte cut off at the end.
  EXPECT_EQ(ToWide(932, "a\x93"), u"a\uFFFD");
  EXPECT_EQ(ToWide(1251, "\xCF\xF0\xE8"), u"\u041F\u0440\u0438");
  EXPECT_TRUE(win::IsValidCodePage(932));
  EXPECT_FALSE(win::IsValidCodePage(4711));
}

}  // namespace
