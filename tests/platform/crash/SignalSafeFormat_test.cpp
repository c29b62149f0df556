/*
 * Compares a formatter meant for signal handlers with the text printf would give for a chosen set
 * of conversions. Most checks go through a helper that passes its arguments on as a va_list; the
 * last calls the formatter directly to see how it cuts long text.
 */
#include "platform/crash/SignalSafeFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  platform::SignalSafeFormatV(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

TEST(SignalSafeFormat, MatchesPrintfForTheReportConversions) {
  EXPECT_EQ(Format("%08x|%08X|%x", 0xBEEFu, 0xABCDEFu, 0u), "0000beef|00ABCDEF|0");
  EXPECT_EQ(Format("%d|%d|%5d|%-5d|", -42, 0, 7, 7), "-42|0|    7|7    |");
  EXPECT_EQ(Format("%-10d|", 123456), "123456    |");
  // The width is a minimum: the second value has 12 digits and is not cut to 8.
  EXPECT_EQ(Format("%04x:%08lx", 0x33u, 0x7ffd12345678UL), "0033:7ffd12345678");
  EXPECT_EQ(Format("%016lx", 0x1UL), "0000000000000001");
  EXPECT_EQ(Format("%02x ", 0xAu), "0a ");
  EXPECT_EQ(Format("%I64d|%lld", static_cast<long long>(-5), 9LL), "-5|9");
  EXPECT_EQ(Format("%s|%.3s|%5s|%-4s|", "abc", "abcdef", "ab", "x"), "abc|abc|   ab|x   |");
  EXPECT_EQ(Format("%d%%", 50), "50%");
  // The h modifier keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(Format("%hu", 70000u), "4464");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
}

TEST(SignalSafeFormat, CutsAtTheBufferAndTerminates) {
  char buffer[6];
  // Returns the 5 characters stored, not the 8 that snprintf would report as needed.
  size_t n = platform::SignalSafeFormat(buffer, sizeof buffer, "%s", "abcdefgh");
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buffer, "abcde");
}

}  // namespace
