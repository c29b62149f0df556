#pragma once
// What a crash report needs to know about the machine and the user but
// cannot ask for inside a signal handler (the user name, the time zone, the
// report folders): gathered once when the crash handlers are installed.

#include <cstdint>
#include <ctime>

namespace platform {

struct CrashEnvironment {
  // The per-user state folder ($LOADER_HOME), where reports go first.
  char stateFolder[512];
  // A folder of this user's own below the temporary folder, for when the
  // state folder cannot take the report; empty when none could be made.
  char tempFolder[512];
  char userName[128];
  char osText[300];
  int processorCount;
  // Seconds east of UTC, for local times.
  long utcOffset;
};

// Gathers the values (again, on every call) and keeps them for the handler.
const CrashEnvironment& PrepareCrashEnvironment();

// The values kept by the last PrepareCrashEnvironment, or null. Safe inside
// a signal handler.
const CrashEnvironment* PreparedCrashEnvironment();

// A private folder "loader-<uid>" below $TMPDIR (or /tmp): created 0700
// when missing, and accepted only when it is a real folder owned by the
// user and closed to others. Empty text when that fails.
bool PrivateTempFolder(char* out, size_t size);

// Local civil time of a time value with the prepared UTC offset.
void LocalCivilTime(time_t t, long utcOffset, int& year, int& month, int& day, int& hour,
                    int& minute, int& second);

}  // namespace platform
