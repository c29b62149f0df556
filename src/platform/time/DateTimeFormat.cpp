/*
 * Converts 64-bit file times to local time or calendar fields, and writes United States date and
 * time texts into caller buffers. Both date functions turn the picture into UTF-16 units, let
 * FormatDate build the text and let EmitUnits measure or copy it. The time text is built as ASCII
 * and leaves through Emit, under the same size rules. The text is complete before the buffer is
 * touched, so a failed call leaves the buffer unchanged.
 */
#include "platform/time/DateTimeFormat.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/LastError.h"

namespace {

// File times count steps of 100 nanoseconds.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kUnixEpochSeconds = 11644473600ULL;  // 1601-01-01 to 1970-01-01

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const win::FILETIME* t) { return (uint64_t{t->dwHighDateTime} << 32) | t->dwLowDateTime; }

void SetTicks(win::FILETIME* t, uint64_t ticks) {
  t->dwLowDateTime = static_cast<DWORD>(ticks);
  t->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Size 0 asks for the length and needs no buffer: "9:05 AM" has 7 characters and returns 8. An
// exact fit is accepted, and a short buffer gets nothing rather than a cut text.
int Emit(const std::string& text, WCHAR* out, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!out || size < needed) {
    win::SetLastError(win::ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  out[text.size()] = 0;
  return needed;
}

// Time pictures are not expanded, so a format that is not null is refused here.
bool CheckArguments(const win::SYSTEMTIME* time, const WCHAR* format, int size) {
  if (!time || format || size < 0) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A date picture of quoted literals ('' is a quote), "yyyy", "yy", "MM",
// "M", "dd" and "d"; any other run of letters is refused. Characters that
// are not letters stand for themselves.
bool ExpandDatePicture(const std::u16string& picture, const win::SYSTEMTIME& time, std::u16string* out) {
  // The width is a minimum with zero padding: month 7 gives "07" at width 2 and "7" at width 1,
  // while 12 stays "12" at either.
  auto number = [&](unsigned value, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*u", width, value);
    for (const char* d = digits; *d; ++d) out->push_back(static_cast<char16_t>(*d));
  };
  size_t at = 0;
  while (at < picture.size()) {
    const char16_t c = picture[at];
    // Inside quotes letters are copied as they are and a doubled quote gives one: for day 5, the
    // picture d 'o''clock' becomes 5 o'clock.
    if (c == u'\'') {
      ++at;
      for (;;) {
        if (at >= picture.size()) return true;  // an open quote runs to the end
        if (picture[at] == u'\'') {
          if (at + 1 < picture.size() && picture[at + 1] == u'\'') {
            out->push_back(u'\'');
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        out->push_back(picture[at++]);
      }
      continue;
    }
    if (!IsLetter(c)) {
      out->push_back(c);
      ++at;
      continue;
    }
    // A field is a run of one repeated letter, so no separators are needed: "yyyyMMdd" splits into
    // runs of 4, 2 and 2, and 5 March 2024 gives "20240305". For month and day the run length is
    // also the width. "MMM" is refused, leaving the text so far in out.
    size_t run = 1;
    while (at + run < picture.size() && picture[at + run] == c) ++run;
    if (c == u'y' && run == 4)
      number(time.wYear, 4);
    else if (c == u'y' && run == 2)
      number(time.wYear % 100u, 2);
    else if (c == u'M' && run <= 2)
      number(time.wMonth, static_cast<int>(run));
    else if (c == u'd' && run <= 2)
      number(time.wDay, static_cast<int>(run));
    else
      return false;
    at += run;
  }
  return true;
}

// Three 16-bit fields take at most 5 digits each, so with two slashes and the terminator the text
// needs no more than 18 of the 32 bytes.
std::u16string DateText(const win::SYSTEMTIME& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%u/%u/%04u", time.wMonth, time.wDay, time.wYear);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The date text of a picture, or of the locale's default (null picture);
// false with ERROR_INVALID_PARAMETER for a bad call or picture.
bool FormatDate(const win::SYSTEMTIME* time, const std::u16string* picture, int size, std::u16string* out) {
  // The time is tested before the expansion, which dereferences it. The expansion appends, so out
  // must start empty, and after a refusal the callers drop what it holds.
  if (!time || size < 0 || (picture && !ExpandDatePicture(*picture, *time, out))) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!picture) *out = DateText(*time);
  return true;
}

// With Char as char, the cast restores the bytes that GetDateFormatA widened, since each unit is
// then at most 255.
template <typename Char>
int EmitUnits(const std::u16string& text, Char* out, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!out || size < needed) {
    win::SetLastError(win::ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<Char>(text[i]);
  out[text.size()] = 0;
  return needed;
}

}  // namespace

namespace win {

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return 0;
  const uint64_t ticks = Ticks(utc);
  // The subtraction is signed, so an instant before 1970 gives negative seconds instead of
  // wrapping.
  const auto seconds = static_cast<time_t>(ticks / kTicksPerSecond) - static_cast<time_t>(kUnixEpochSeconds);
  tm parts{};
  if (!localtime_r(&seconds, &parts)) return 0;
  // tm_gmtoff is the offset in force at that instant, daylight saving included. Five hours behind
  // UTC is -18,000 s, or -180,000,000,000 ticks; as an unsigned value it wraps, and the addition
  // then subtracts. The fraction of a second is kept, and as the input was read earlier, both
  // pointers may name the same variable.
  SetTicks(local, ticks + static_cast<uint64_t>(static_cast<int64_t>(parts.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond)));
  return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
  if (!time || !out) return 0;
  const uint64_t ticks = Ticks(time);
  // Counts with the top bit set are refused. The largest one left falls in the year 30828, which
  // the year test below turns away.
  if (ticks >= 0x8000000000000000ULL) return 0;
  const auto seconds = static_cast<time_t>(ticks / kTicksPerSecond) - static_cast<time_t>(kUnixEpochSeconds);
  tm parts{};
  if (!gmtime_r(&seconds, &parts) || parts.tm_year + 1900 > 30827) return 0;
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  out->wSecond = static_cast<WORD>(parts.tm_sec);
  // A millisecond is 10,000 ticks, and the rest is cut off: 1,234,567 leftover ticks give 123.
  out->wMilliseconds = static_cast<WORD>((ticks % kTicksPerSecond) / 10000);
  return 1;
}

int GetDateFormatW(LCID, DWORD, const SYSTEMTIME* time, const WCHAR* format, WCHAR* out, int size) {
  const std::u16string picture = format ? std::u16string(format) : std::u16string();
  std::u16string text;
  // The pointer decides, not the content: an empty format gives an empty text, for which the
  // result is 1 for the terminator, while null gives the default date.
  if (!FormatDate(time, format ? &picture : nullptr, size, &text)) return 0;
  return EmitUnits(text, out, size);
}

int GetDateFormatA(LCID, DWORD, const SYSTEMTIME* time, const char* format, char* out, int size) {
  // Picture characters outside ASCII are literals and pass through byte
  // for byte, so the text keeps the caller's code page.
  std::u16string picture;
  if (format)
    for (const char* c = format; *c; ++c) picture.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  std::u16string text;
  if (!FormatDate(time, format ? &picture : nullptr, size, &text)) return 0;
  return EmitUnits(text, out, size);
}

int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME* time, const WCHAR* format, WCHAR* out, int size) {
  if (!CheckArguments(time, format, size)) return 0;
  // Hours 0 and 12 both show as 12, and the marker tells them apart: 0:05:00 gives "12:05:00 AM"
  // and 15:04:09 gives "3:04:09 PM".
  const unsigned hour12 = time->wHour % 12 == 0 ? 12 : time->wHour % 12;
  const char* marker = time->wHour < 12 ? "AM" : "PM";
  char text[32];
  if (flags & TIME_NOSECONDS)
    std::snprintf(text, sizeof text, "%u:%02u %s", hour12, time->wMinute, marker);
  else
    std::snprintf(text, sizeof text, "%u:%02u:%02u %s", hour12, time->wMinute, time->wSecond, marker);
  return Emit(text, out, size);
}

}  // namespace win
