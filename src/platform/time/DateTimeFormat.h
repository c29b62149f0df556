#pragma once
// File-time conversions and the default date and time texts of the system
// locale (United States English: "M/d/yyyy" and "h:mm:ss tt").

#include "platform/core/WinTypes.h"
#include "platform/time/LocalTime.h"

namespace win {

using LCID = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DWORD TIME_NOSECONDS = 0x2;

// UTC file time to the local file time of that instant; false for a time
// the C library cannot represent.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
// False for a time after the year 30827.
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out);

// A null format gives the locale's default form. A date picture may hold
// quoted literals ('' for a quote), "yyyy", "yy", "MM", "M", "dd" and "d";
// other picture letters, and any time picture, give 0 with
// ERROR_INVALID_PARAMETER. With size 0 the characters needed (terminator
// included); otherwise the characters written, or 0 with
// ERROR_INSUFFICIENT_BUFFER when they do not fit.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, const WCHAR* format, WCHAR* out, int size);
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, const char* format, char* out, int size);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, const WCHAR* format, WCHAR* out, int size);

}  // namespace win
