/*
 * Checks that the arguments of a debug log call fit its printf-style format, first by calling the
 * check directly and then through the running logger. Two variadic helpers pass their own argument
 * list to DebugLogCheckArguments and differ only in whether the format counts as wide. The logger
 * tests make bad calls, stop the logger so that its queue is drained, and then compare the reports
 * the capture sink recorded. Bad pointers are null or point into a page mapped without access, so
 * a plain read through them would end the process.
 */
#include "foundation/diagnostics/DebugLogArgumentCheck.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logging/DebugLogCaptureSink.h"
#include "platform/format/Printf.h"

namespace {

bool CheckWide(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  bool valid = DebugLogCheckArguments(1, format, args, 0, nullptr, true);
  va_end(args);
  return valid;
}

// The format is still passed as a wide string; only the last argument changes, which makes %s
// stand for narrow text.
bool CheckNarrowFormat(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  bool valid = DebugLogCheckArguments(1, format, args, 0, nullptr, false);
  va_end(args);
  return valid;
}

TEST(DebugLogArgumentCheck, FormatsThatTakeTheRightArgumentsPass) {
  EXPECT_TRUE(CheckWide(u"100%% done"));
  EXPECT_TRUE(CheckWide(u"%5.2f", 3.14159));
  EXPECT_TRUE(CheckWide(u"%-*d|%s", 5, 7, u"text"));
  EXPECT_TRUE(CheckWide(u"%*.*s", 4, 2, u"text"));
  EXPECT_TRUE(CheckWide(u"%I64u %I64d", uint64_t{1} << 40, int64_t{-1}));
  // Variadic calls promote char and short arguments to int and float to double, so %c and %hd take
  // a whole int here.
  EXPECT_TRUE(CheckWide(u"%hd %hu %ld %lu %x %X %o %c %lc %hc %e %G %lf", 1, 2, 3, 4, 5, 6, 7, 'a', u'b', 'c', 1.0,
                        2.0, 3.0));
  int count = 0;
  EXPECT_TRUE(CheckWide(u"%n", &count));
  // %p is never probed.
  EXPECT_TRUE(CheckWide(u"%p %p", nullptr, reinterpret_cast<void*>(uintptr_t{16})));
  // Text width follows the format: %s is wide in wide formats, narrow in
  // narrow ones, %S the other way round; h and l force it.
  EXPECT_TRUE(CheckWide(u"%s %S %hs %ls", u"wide", "narrow", "narrow", u"wide"));
  EXPECT_TRUE(CheckNarrowFormat(u"%s %S %hs %ls", "narrow", u"wide", "narrow", u"wide"));
}

TEST(DebugLogArgumentCheck, UnknownPrefixesAndConversionsAreInvalid) {
  for (const WCHAR* format : {u"%I32d", u"%lld", u"%hhd", u"%Z", u"abc %", u"%I d", u"%Id", u"%F", u"%a", u"%zd",
                              u"%Ld", u"%wc", u"%-5"}) {
    EXPECT_FALSE(CheckWide(format, 1, 2, 3)) << std::string(format, format + std::char_traits<char16_t>::length(format));
  }
  EXPECT_FALSE(CheckWide(nullptr));
}

TEST(DebugLogArgumentCheck, NullAndUnreadablePointersFail) {
  EXPECT_FALSE(CheckWide(u"%s", static_cast<const WCHAR*>(nullptr)));
  EXPECT_FALSE(CheckNarrowFormat(u"%s", static_cast<const char*>(nullptr)));
  EXPECT_FALSE(CheckWide(u"%n", static_cast<int*>(nullptr)));

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The page stays reserved but faults on access, which gives an address that is neither null nor
  // readable for as long as the test needs it.
  void* guard = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guard, MAP_FAILED);
  EXPECT_FALSE(CheckWide(u"%s", static_cast<const WCHAR*>(guard)));
  EXPECT_FALSE(CheckWide(u"%S", static_cast<const char*>(guard)));
  EXPECT_FALSE(CheckWide(u"%n", static_cast<int*>(guard)));
  // Here the format pointer itself is unreadable, so it has to be probed before the first
  // character is parsed.
  EXPECT_FALSE(CheckWide(static_cast<const WCHAR*>(guard)));
  munmap(guard, page);
}

// The report goes through the logger's queue; run it with a capture sink.
TEST(DebugLogArgumentCheck, InvalidCallIsReplacedByTheReportAtLevelFive) {
  RunningDebugLogger log;
  DebugLog(1, "%s", static_cast<const char*>(nullptr));
  DebugLogUserId("who", 2, 0x12345, "%d and %s", 42, static_cast<const char*>(nullptr));
  DebugLogW(1, u"%lld", 5LL);

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* guard = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guard, MAP_FAILED);
  DebugLogW(1, u"at %s", static_cast<const WCHAR*>(guard));
  DebugLog(1, static_cast<const char*>(guard));
  log.Stop();
  munmap(guard, page);

  // The logger's own thread bookkeeping ("[DIAG]") is not what is checked.
  std::vector<CapturedLine> lines = log.sink.Lines();
  std::erase_if(lines, [](const CapturedLine& line) { return line.text.starts_with(u"[DIAG]"); });
  ASSERT_EQ(lines.size(), 5u);
  for (const CapturedLine& line : lines) {
    EXPECT_EQ(line.level, 5);
    EXPECT_EQ(line.messageId, 0u);
    EXPECT_EQ(line.userText, u"");
  }
  EXPECT_EQ(lines[0].text,
            u"Invalid log entry - Level:1, EventId:0(0x00000000), Format:%s, User:<null>, ArgCount:1, "
            u"Args:arg[1](char*)=<null> ");
  // EventId shows the low 16 bits in decimal, 0x2345 = 9029, and then the whole id in hex. The
  // valid %d argument is listed along with the bad one.
  EXPECT_EQ(lines[1].text,
            u"Invalid log entry - Level:2, EventId:9029(0x00012345), Format:%d and %s, User:who, ArgCount:2, "
            u"Args:arg[1](int)=42 arg[2](char*)=<null> ");
  // The check gives up at the prefix and takes no argument, so the count is 0 although 5LL was
  // passed.
  EXPECT_EQ(lines[2].text,
            u"Invalid log entry - Level:1, EventId:0(0x00000000), Format:%lld, User:<null>, ArgCount:0, Args:<null>");
  EXPECT_EQ(lines[3].text, platform::Format(u"Invalid log entry - Level:1, EventId:0(0x00000000), Format:at %%s, "
                                            u"User:<null>, ArgCount:1, Args:arg[1](wchar_t*)=BAD_PTR(%p) ",
                                            guard));
  EXPECT_EQ(lines[4].text,
            u"Invalid log entry - Level:1, EventId:0(0x00000000), Format:<null>, User:<null>, ArgCount:0, Args:<null>");
}

TEST(DebugLogArgumentCheck, SafeFormatWFillsOrLeavesTheBuffer) {
  RunningDebugLogger log;
  WCHAR buffer[8];
  // "abc-12345" would need ten characters with its terminator; eight leave room for "abc-123".
  SafeFormatW(buffer, 8, u"%s-%d", u"abc", 12345);
  EXPECT_EQ(std::u16string(buffer), u"abc-123");

  std::u16string before(u"keep me");
  std::char_traits<char16_t>::copy(buffer, before.c_str(), before.size() + 1);
  // A failed check must not touch the buffer, not even to terminate it, so the earlier text
  // survives whole.
  SafeFormatW(buffer, 8, u"%s", static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(std::u16string(buffer), before);
  log.Stop();
  EXPECT_TRUE(log.sink.Contains(u"Invalid log entry - Level:3, EventId:0(0x00000000), Format:%s, User:<null>, "
                                u"ArgCount:1, Args:arg[1](wchar_t*)=<null> "));
}

}  // namespace
