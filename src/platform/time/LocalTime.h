#pragma once
// Wall-clock time in the Win32 shapes the system reads (SYSTEMTIME,
// FILETIME). The local time can be pinned or replaced, so daily file names
// and their tests do not depend on the day they run.

#include <functional>

#include "platform/core/WinTypes.h"

namespace win {

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// 100-nanosecond intervals since 1601-01-01 UTC, split in two halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);

// -1, 0 or 1 as the first time is earlier, equal or later.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

}  // namespace win

namespace platform {

// Replaces the source of win::GetLocalTime for the whole process; an empty
// function restores the real clock.
void SetLocalTimeSource(std::function<win::SYSTEMTIME()> source);

// FILETIME of a POSIX time (seconds and nanoseconds since 1970 UTC).
win::FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

}  // namespace platform
