/*
 * Gathers the facts a crash report needs while ordinary library calls are still allowed, and keeps
 * them in one static record. PrepareCrashEnvironment fills a local copy and publishes it behind
 * the g_prepared flag, which PreparedCrashEnvironment tests before it hands out the record.
 * LocalCivilTime turns a time into a date by arithmetic alone, using the UTC offset the caller
 * passes in.
 */
#include "platform/crash/CrashEnvironment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/core/LoaderHome.h"

namespace platform {

namespace {

CrashEnvironment g_environment;
std::atomic<bool> g_prepared{false};

void CopyText(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

bool PrivateTempFolder(char* out, size_t size) {
  out[0] = '\0';
  const char* base = std::getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  char path[512];
  int n = std::snprintf(path, sizeof path, "%s/loader-%u", base, static_cast<unsigned>(geteuid()));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return false;
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // EEXIST from mkdir says only that the name is taken, so type, owner and mode are checked here.
  // lstat looks at the name itself, so a symbolic link to a folder is refused.
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return false;
  CopyText(out, size, path);
  return std::strlen(path) < size;
}

const CrashEnvironment& PrepareCrashEnvironment() {
  CrashEnvironment env{};
  try {
    CopyText(env.stateFolder, sizeof env.stateFolder, LoaderHome().c_str());
  } catch (const std::exception&) {
    env.stateFolder[0] = '\0';
  }
  PrivateTempFolder(env.tempFolder, sizeof env.tempFolder);

  char buffer[4096];
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    CopyText(env.userName, sizeof env.userName, found->pw_name);
  else if (const char* user = std::getenv("USER"))
    CopyText(env.userName, sizeof env.userName, user);

  utsname uts{};
  if (uname(&uts) == 0)
    std::snprintf(env.osText, sizeof env.osText, "%s %s %s %s", uts.sysname, uts.release, uts.version,
                  uts.machine);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  env.processorCount = cpus > 0 ? static_cast<int>(cpus) : 1;

  time_t now = time(nullptr);
  struct tm local {};
  env.utcOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

  // With the flag down during the copy, a reader that asks in that moment gets null and not a
  // half-written record.
  g_prepared.store(false);
  g_environment = env;
  g_prepared.store(true);
  return g_environment;
}

const CrashEnvironment* PreparedCrashEnvironment() {
  return g_prepared.load() ? &g_environment : nullptr;
}

void LocalCivilTime(time_t t, long utcOffset, int& year, int& month, int& day, int& hour, int& minute,
                    int& second) {
  int64_t local = static_cast<int64_t>(t) + utcOffset;
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: local = -1 gives days 0
  // and rest -1, corrected to day -1 and 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  hour = static_cast<int>(rest / 3600);
  minute = static_cast<int>(rest / 60 % 60);
  second = static_cast<int>(rest % 60);
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  // Years are counted from 1 March here, so a leap day comes last. Day 0 gives z 719468, era 4,
  // doe 135080, yoe 369, doy 306 and mp 10, which is 1 January 1970.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace platform
