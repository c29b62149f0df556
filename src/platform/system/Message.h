#pragma once
// The system message formatter: texts of Win32 error codes (and of the
// HRESULTs that carry them) from our own message table, and message
// formats with numbered inserts ("%1", "%2!hu!", "%3!s!").
//
// Differences from Win32: the caller always gives the output buffer (no
// system allocation). The Win32 forms take their inserts from a va_list;
// platform::FormatMessageInserts takes a typed list instead.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// FROM_SYSTEM: the text of messageId (language 0 or 0x400, the only one
// there is), with its trailing "\r\n"; ERROR_MR_MID_NOT_FOUND when the table
// has none. FROM_STRING: source is the format. Inserts are taken from
// *arguments unless IGNORE_INSERTS is set. Returns the characters written
// without the terminator, or 0 with the last error set (ERROR_INSUFFICIENT_BUFFER
// when the text does not fit size characters with its terminator).
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     char* buffer, DWORD size, va_list* arguments);
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     WCHAR* buffer, DWORD size, va_list* arguments);

}  // namespace win

namespace platform {

// One typed insert of FormatMessageInserts: an integer (for "d", "i", "u",
// "x", "X", "o" and "c" specs) or a text (for "s" and for a bare "%n"); the
// text form matches the width of the format.
struct MessageInsert {
  enum class Type { Integer, Text, WideText };
  Type type = Type::Integer;
  int64_t number = 0;
  const void* text = nullptr;

  static MessageInsert Number(int64_t value) { return {Type::Integer, value, nullptr}; }
  static MessageInsert Text(const char* value) { return {Type::Text, 0, value}; }
  static MessageInsert Text(const WCHAR* value) { return {Type::WideText, 0, value}; }
};

// Expands the "%n" and "%n!spec!" inserts of `format` (and "%0", "%%",
// "%r", "%t", "%b", "%n" as FormatMessage does) with inserts[n - 1]. An
// insert past `count`, or whose spec asks for another type, fails: the
// buffer is left empty and nothing is read that was not passed. With
// lineBreaksToBlanks every line break of the format ("\r\n", "\r", "\n")
// becomes one blank; "%n" and the inserts' own texts are kept. Returns the
// characters written without the terminator, or 0 with the last error set
// (ERROR_INSUFFICIENT_BUFFER when the text does not fit `size` characters
// with its terminator; ERROR_INVALID_PARAMETER for a bad or missing insert).
DWORD FormatMessageInserts(const char* format, const MessageInsert* inserts, size_t count, char* buffer,
                           DWORD size, bool lineBreaksToBlanks);
DWORD FormatMessageInserts(const WCHAR* format, const MessageInsert* inserts, size_t count, WCHAR* buffer,
                           DWORD size, bool lineBreaksToBlanks);
// The same into a string of at most `limit` characters; false (and `out`
// empty) on failure.
bool FormatMessageInserts(const char* format, std::initializer_list<MessageInsert> inserts, size_t limit,
                          bool lineBreaksToBlanks, std::string* out);

}  // namespace platform
