#pragma once
// The Windows time-zone keys of the machine registry, which Linux does not
// have: on first use the current zone (the process's IANA zone mapped to
// its Windows key name through ICU) is written under HKEY_LOCAL_MACHINE, as
// Windows would hold it. Keys already present are left alone, so tests can
// seed their own.

#include <string>

namespace platform {

// The Windows key name of the process's current time zone ("Pacific
// Standard Time"); "UTC" when ICU knows no Windows name for it.
std::string CurrentWindowsTimeZoneName();

// Writes TimeZoneInformation and the zone's entry under "Time Zones" when
// TimeZoneInformation is missing. Safe to call often.
void EnsureTimeZoneRegistry();

}  // namespace platform
