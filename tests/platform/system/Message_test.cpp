#include "platform/system/Message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/LastError.h"

namespace {

std::string Format(DWORD flags, const char* source, DWORD id, DWORD size, ...) {
  std::string buffer(size, '\x7f');
  va_list args;
  va_start(args, size);
  DWORD n = win::FormatMessageA(flags, source, id, 0, buffer.data(), size, &args);
  va_end(args);
  if (n == 0) return "<failed " + std::to_string(win::GetLastError()) + ">";
  return buffer.substr(0, n);
}

std::u16string FormatW(const WCHAR* source, ...) {
  WCHAR buffer[256];
  va_list args;
  va_start(args, source);
  DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_STRING, source, 0, 0, buffer, 256, &args);
  va_end(args);
  return n == 0 ? u"<failed>" : std::u16string(buffer, n);
}

TEST(Message, SystemTextsComeFromTheMessageTable) {
  const DWORD sys = win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS;
  EXPECT_EQ(Format(sys, nullptr, 2, 256), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(Format(sys, nullptr, 0x80070002, 256), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(Format(sys, nullptr, 193, 256), "%1 is not a valid Win32 application.\r\n");
  EXPECT_EQ(Format(sys, nullptr, 0x20000001, 256), "<failed 317>");
  EXPECT_EQ(Format(sys, nullptr, 2, 10), "<failed 122>");
}

TEST(Message, NumberedInsertsTakeTheirTypesFromTheirSpecs) {
  const DWORD str = win::FORMAT_MESSAGE_FROM_STRING;
  EXPECT_EQ(Format(str, "%2 before %1", 0, 256, "one", "two"), "two before one");
  EXPECT_EQ(Format(str, "%1!hu!-%2!s!-%1!hu!", 0, 256, 70000, "x"), "4464-x-4464");
  EXPECT_EQ(Format(str, "[%1!5d!|%2!-4s!|%3!08X!]", 0, 256, -12, "ab", 0xBEEFu), "[  -12|ab  |0000BEEF]");
  EXPECT_EQ(Format(str, "%1!I64u! %2!c!", 0, 256, 1ull << 40, 'Z'), "1099511627776 Z");
  EXPECT_EQ(Format(str, "a%nb%%c%0tail", 0, 256), "a\r\nb%c");
  EXPECT_EQ(Format(str, "%1", 0, 256, static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format(str, "%1!q!", 0, 256, 1), "<failed 87>");
  EXPECT_EQ(Format(str, "%1!ls!", 0, 256, u"wide"), "<failed 87>");
}

TEST(Message, WideFormReadsWideStrings) {
  EXPECT_EQ(FormatW(u"%1!s! %2!d!", u"caf\u00e9", 42), u"caf\u00e9 42");
  EXPECT_EQ(FormatW(u"%1", u"plain"), u"plain");
}

TEST(Message, InsertsWithoutArgumentsFail) {
  char buffer[32];
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_STRING, "x %1", 0, 0, buffer, 32, nullptr), 0u);
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_STRING, "no inserts", 0, 0, buffer, 32, nullptr),
            10u);
}

}  // namespace
