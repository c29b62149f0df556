/*
 * Reads the clock with gettimeofday and fills the Win32 calendar fields through FromTm.
 * GetLocalTime first asks the replaceable source, while GetSystemTime goes straight to the real
 * clock. A single mutex covers both swapping the source and running it.
 */
#include "platform/time/LocalTime.h"

#include <sys/time.h>
#include <time.h>

#include <mutex>

namespace {

std::mutex g_sourceLock;
std::function<win::SYSTEMTIME()>& Source() {
  static std::function<win::SYSTEMTIME()> source;
  return source;
}

win::SYSTEMTIME FromTm(const tm& t, long microseconds) {
  win::SYSTEMTIME st{};
  // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and 1.
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  st.wMilliseconds = static_cast<WORD>(microseconds / 1000);
  return st;
}

}  // namespace

namespace win {

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  {
    std::lock_guard<std::mutex> hold(g_sourceLock);
    // The source runs with the lock held, so it must not call GetLocalTime or SetLocalTimeSource:
    // the mutex is not recursive.
    if (Source()) {
      *time = Source()();
      return;
    }
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  *time = FromTm(local, now.tv_usec);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  *time = FromTm(utc, now.tv_usec);
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const uint64_t a = (uint64_t{first->dwHighDateTime} << 32) | first->dwLowDateTime;
  const uint64_t b = (uint64_t{second->dwHighDateTime} << 32) | second->dwLowDateTime;
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace win

namespace platform {

void SetLocalTimeSource(std::function<win::SYSTEMTIME()> source) {
  std::lock_guard<std::mutex> hold(g_sourceLock);
  Source() = std::move(source);
}

win::FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // Seconds between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDelta = 11644473600LL;
  // Second 0 with 250 ns gives 116444736000000002 ticks; the remainder below 100 ns is dropped.
  const int64_t ticks = (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
  // Times before 1601 become 0 instead of wrapping to a huge unsigned value.
  const uint64_t value = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
  return win::FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

}  // namespace platform
