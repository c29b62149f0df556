/*
 * Tests message formatting in two forms. The FormatMessage calls take their inserts from a va_list
 * and must learn each argument's type from the format, while FormatMessageInserts gets typed
 * inserts and can check them against it. Small helpers turn results and error codes into strings,
 * so that a test compares one value per case. The error numbers seen here are 87 for an invalid
 * parameter, 122 for a buffer that is too small and 317 for an unknown message.
 */
#include "platform/system/Message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/LastError.h"

namespace {

// The buffer is filled with a marker byte, so text is not mistaken for leftover zeros. The
// returned length excludes the terminator, and 0 is reported as a failure along with the last
// error.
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
  // Ignoring inserts keeps the %1 in message 193 as plain text; no arguments are passed for it.
  const DWORD sys = win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS;
  EXPECT_EQ(Format(sys, nullptr, 2, 256), "The system cannot find the file specified.\r\n");
  // An HRESULT that wraps a Win32 error carries the code in its low 16 bits, here 2 again.
  EXPECT_EQ(Format(sys, nullptr, 0x80070002, 256), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(Format(sys, nullptr, 193, 256), "%1 is not a valid Win32 application.\r\n");
  EXPECT_EQ(Format(sys, nullptr, 0x20000001, 256), "<failed 317>");
  EXPECT_EQ(Format(sys, nullptr, 2, 10), "<failed 122>");
}

TEST(Message, NumberedInsertsTakeTheirTypesFromTheirSpecs) {
  const DWORD str = win::FORMAT_MESSAGE_FROM_STRING;
  // The numbers pick the arguments, not the order of appearance: "one" has to be passed over to
  // reach "two".
  EXPECT_EQ(Format(str, "%2 before %1", 0, 256, "one", "two"), "two before one");
  // The h size keeps 16 bits: 70000 - 65536 = 4464. Using insert 1 twice must not consume a second
  // argument.
  EXPECT_EQ(Format(str, "%1!hu!-%2!s!-%1!hu!", 0, 256, 70000, "x"), "4464-x-4464");
  EXPECT_EQ(Format(str, "[%1!5d!|%2!-4s!|%3!08X!]", 0, 256, -12, "ab", 0xBEEFu), "[  -12|ab  |0000BEEF]");
  EXPECT_EQ(Format(str, "%1!I64u! %2!c!", 0, 256, 1ull << 40, 'Z'), "1099511627776 Z");
  // %n becomes a line break, %% a single percent sign, and %0 ends the message, so "tail" is
  // dropped.
  EXPECT_EQ(Format(str, "a%nb%%c%0tail", 0, 256), "a\r\nb%c");
  EXPECT_EQ(Format(str, "%1", 0, 256, static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format(str, "%1!q!", 0, 256, 1), "<failed 87>");
  // The narrow form refuses a wide string instead of converting it.
  EXPECT_EQ(Format(str, "%1!ls!", 0, 256, u"wide"), "<failed 87>");
}

TEST(Message, WideFormReadsWideStrings) {
  EXPECT_EQ(FormatW(u"%1!s! %2!d!", u"caf\u00e9", 42), u"caf\u00e9 42");
  EXPECT_EQ(FormatW(u"%1", u"plain"), u"plain");
}

TEST(Message, InsertsWithoutArgumentsFail) {
  char buffer[32];
  // A null argument list is an error only once an insert needs it; the text without inserts
  // succeeds with its 10 characters.
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_STRING, "x %1", 0, 0, buffer, 32, nullptr), 0u);
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_STRING, "no inserts", 0, 0, buffer, 32, nullptr),
            10u);
}

using platform::MessageInsert;

// Formats with exactly the given inserts (a heap block of their size, so a
// read past them shows under AddressSanitizer).
std::string Typed(const char* format, std::vector<MessageInsert> inserts, bool breaksToBlanks = false,
                  DWORD size = 256) {
  std::vector<char> buffer(size, '\x7f');
  DWORD n = platform::FormatMessageInserts(format, inserts.empty() ? nullptr : inserts.data(), inserts.size(),
                                           buffer.data(), size, breaksToBlanks);
  // A length of 0 with no error set is an honest empty result. On failure the first byte tells
  // whether the buffer was left as an empty string.
  if (n == 0 && win::GetLastError() != 0)
    return "<failed " + std::to_string(win::GetLastError()) + (buffer[0] == 0 ? " empty>" : " dirty>");
  return std::string(buffer.data(), n);
}

TEST(MessageInserts, TypedInsertsFillTheirSpecs) {
  // With breaksToBlanks, each line break written in the format becomes one blank, CR LF counting
  // as one. Breaks from %n and those inside an insert stay. Other cases show that an unused insert
  // does no harm, that -1 under %u prints as 4294967295, and that "(null)" is not cut to a width
  // of 3.
  const struct {
    const char* format;
    std::vector<MessageInsert> inserts;
    bool breaksToBlanks;
    std::string expected;
  } cases[] = {
      {"%1!s! is %2!d! (%2!04X!)", {MessageInsert::Text("a"), MessageInsert::Number(42)}, false, "a is 42 (002A)"},
      {"%1 and %3", {MessageInsert::Text("x"), MessageInsert::Number(7), MessageInsert::Text("z")}, false,
       "x and z"},
      {"%1!I64d! %2!u! %3!c!",
       {MessageInsert::Number(-5000000000), MessageInsert::Number(-1), MessageInsert::Number('Z')},
       false,
       "-5000000000 4294967295 Z"},
      {"[%1!-3s!]", {MessageInsert::Text(static_cast<const char*>(nullptr))}, false, "[(null)]"},
      {"no inserts%%%0 cut", {}, false, "no inserts%"},
      {"The application \"%1!s!\" cannot be loaded because\nsome required files are not available.",
       {MessageInsert::Text("Acme Mail")},
       true,
       "The application \"Acme Mail\" cannot be loaded because some required files are not available."},
      {"a\r\nb\rc\nd%ne", {}, true, "a b c d\r\ne"},
      {"a\r\nb%1", {MessageInsert::Text("x\ny")}, false, "a\r\nbx\ny"},
      {"%1", {MessageInsert::Text("x\ny")}, true, "x\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(c.format, c.inserts, c.breaksToBlanks), c.expected) << c.format;
}

TEST(MessageInserts, AMissingOrMistypedInsertLeavesTheTextEmpty) {
  // Covers missing inserts, text and number swapped, wide text in a narrow format, and conversions
  // that are refused whatever the insert. In the first case %1 could be filled, yet no partial
  // text may remain.
  const struct {
    const char* format;
    std::vector<MessageInsert> inserts;
  } cases[] = {
      {"%1 %2", {MessageInsert::Text("only one")}},
      {"%1", {}},
      {"%1!d!", {MessageInsert::Text("5")}},
      {"%1!s!", {MessageInsert::Number(5)}},
      {"%1", {MessageInsert::Number(5)}},
      {"%1!f!", {MessageInsert::Number(5)}},
      {"%1!p!", {MessageInsert::Number(5)}},
      {"%1!s!", {MessageInsert::Text(u"wide")}},
      {"%1!q!", {MessageInsert::Text("x")}},
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(c.format, c.inserts), "<failed 87 empty>") << c.format;
}

TEST(MessageInserts, TheLimitCountsTheTerminator) {
  // Six characters and the terminator need exactly 7; a limit of 6 fails.
  EXPECT_EQ(Typed("%1!s!def", {MessageInsert::Text("abc")}, false, 7), "abcdef");
  EXPECT_EQ(Typed("%1!s!def", {MessageInsert::Text("abc")}, false, 6), "<failed 122 empty>");

  std::string out = "stale";
  // For the std::string form the limit counts characters without a terminator: "ab-3" fits in 4
  // but not in 3. A failure clears the output, so no older text survives.
  EXPECT_TRUE(platform::FormatMessageInserts("%1!s!-%2!d!", {MessageInsert::Text("ab"), MessageInsert::Number(3)},
                                             4, false, &out));
  EXPECT_EQ(out, "ab-3");
  EXPECT_FALSE(platform::FormatMessageInserts("%1!s!-%2!d!",
                                              {MessageInsert::Text("ab"), MessageInsert::Number(3)}, 3, false, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(platform::FormatMessageInserts("%2", {MessageInsert::Text("ab")}, 100, false, &out));
  EXPECT_EQ(out, "");
}

TEST(MessageInserts, WideFormatsTakeWideTexts) {
  const MessageInsert inserts[] = {MessageInsert::Text(u"caf\u00e9"), MessageInsert::Number(42)};
  WCHAR buffer[32];
  DWORD n = platform::FormatMessageInserts(u"%1!s! %2!d!", inserts, 2, buffer, 32, false);
  EXPECT_EQ(std::u16string(buffer, n), u"caf\u00e9 42");
  const MessageInsert narrow[] = {MessageInsert::Text("narrow")};
  EXPECT_EQ(platform::FormatMessageInserts(u"%1", narrow, 1, buffer, 32, false), 0u);
  // A refused insert also leaves an empty string in the wide buffer, replacing the text formatted
  // before.
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
