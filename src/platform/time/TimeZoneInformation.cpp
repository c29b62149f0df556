#include "platform/time/TimeZoneInformation.h"

#include <time.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::function<DWORD(win::TIME_ZONE_INFORMATION*)>& Source() {
  static std::function<DWORD(win::TIME_ZONE_INFORMATION*)> source;
  return source;
}

// The UTC offset in seconds and the daylight mark of a local wall time;
// false when the C library cannot place it.
bool LocalOffset(int year, int month, int day, int hour, int minute, int second, long* offset, int* isDst) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  const time_t instant = mktime(&t);
  if (instant == static_cast<time_t>(-1)) return false;
  tm local{};
  if (!localtime_r(&instant, &local)) return false;
  *offset = local.tm_gmtoff;
  if (isDst) *isDst = local.tm_isdst;
  return true;
}

void CopyName(const char* name, WCHAR (&out)[32]) {
  size_t i = 0;
  for (; name && name[i] && i < 31; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
  out[i] = 0;
}

// The day of the year's first change into (daylight true) or out of
// daylight time, as a Win32 rule date: month, weekday, its occurrence in
// the month (5 the last) and the hour.
win::SYSTEMTIME ChangeDate(int year, bool intoDaylight) {
  win::SYSTEMTIME date{};
  int previous = -1;
  for (int yday = 0; yday < 366; ++yday) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = 0;
    t.tm_mday = 1 + yday;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    if (mktime(&t) == static_cast<time_t>(-1) || t.tm_year != year - 1900) break;
    const int dst = t.tm_isdst > 0 ? 1 : 0;
    if (previous >= 0 && dst != previous && (dst == 1) == intoDaylight) {
      date.wMonth = static_cast<WORD>(t.tm_mon + 1);
      date.wDayOfWeek = static_cast<WORD>(t.tm_wday);
      date.wDay = static_cast<WORD>(t.tm_mday + 7 > 31 ? 5 : (t.tm_mday - 1) / 7 + 1);
      date.wHour = 2;
      return date;
    }
    previous = dst;
  }
  return date;
}

}  // namespace

namespace win {

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (Source()) return info ? Source()(info) : TIME_ZONE_ID_INVALID;
  }
  if (!info) return TIME_ZONE_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  tzset();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  long january = 0, july = 0, current = 0;
  int isDst = 0;
  if (!LocalOffset(now.wYear, 1, 1, 12, 0, 0, &january, nullptr) ||
      !LocalOffset(now.wYear, 7, 1, 12, 0, 0, &july, nullptr) ||
      !LocalOffset(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, &current, &isDst))
    return TIME_ZONE_ID_INVALID;
  CopyName(tzname[0], info->StandardName);
  CopyName(tzname[1], info->DaylightName);
  if (january == july) {
    info->Bias = static_cast<LONG>(-january / 60);
    return TIME_ZONE_ID_UNKNOWN;
  }
  // Daylight time is the later of the two offsets, in either hemisphere.
  const long standard = january < july ? january : july;
  const long daylight = january < july ? july : january;
  info->Bias = static_cast<LONG>(-standard / 60);
  info->DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
  info->DaylightDate = ChangeDate(now.wYear, true);
  info->StandardDate = ChangeDate(now.wYear, false);
  if (info->DaylightDate.wMonth == 0) info->DaylightDate.wMonth = static_cast<WORD>(january < july ? 7 : 1);
  return isDst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace win

namespace platform {

void SetTimeZoneInformationSource(std::function<DWORD(win::TIME_ZONE_INFORMATION*)> source) {
  std::lock_guard<std::mutex> hold(g_lock);
  Source() = std::move(source);
}

}  // namespace platform
