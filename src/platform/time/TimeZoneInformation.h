#pragma once
// The computer's time zone in the Win32 shape, read from the C library's
// zone (TZ) for the instant of the replaceable local clock, so tests pin
// both the zone and the day.

#include <functional>

#include "platform/core/WinTypes.h"
#include "platform/time/LocalTime.h"

namespace win {

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // standard offset, minutes west of UTC
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;  // wMonth 0: the zone has no daylight rule
  LONG DaylightBias;
};

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// 0 for a zone without a daylight rule (January and July offsets equal),
// else 1 (standard time) or 2 (daylight time) for the local clock's
// instant; TIME_ZONE_ID_INVALID only when the zone cannot be read.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

}  // namespace win

namespace platform {

// Replaces win::GetTimeZoneInformation for the whole process (tests of a
// zone that cannot be read); an empty function restores the real one.
void SetTimeZoneInformationSource(std::function<DWORD(win::TIME_ZONE_INFORMATION*)> source);

}  // namespace platform
