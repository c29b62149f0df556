#pragma once
// The system message formatter: texts of Win32 error codes (and of the
// HRESULTs that carry them) from our own message table, and message
// formats with numbered inserts ("%1", "%2!hu!", "%3!s!").
//
// Differences from Win32: the caller always gives the output buffer (no
// system allocation), and inserts come from a va_list only.

#include <cstdarg>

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
