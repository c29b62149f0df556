/*
 * Answers the Win32 version, processor and locale queries from one record of the operating system.
 * The win functions ask CurrentOsRecord, which returns a copy of the injected record if there is
 * one and otherwise has HostOsRecord build a fresh one. The name, kernel, build and architecture
 * of the host are read once and kept, while the locale settings and the user's identity are read
 * again for each host record. The injected record and the list of locale files are shared state
 * under one mutex.
 */
#include "platform/system/OsRecord.h"

#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/LastError.h"

namespace platform {

namespace {

// Guards g_injected and g_localeFiles. It is not recursive, so code that holds it must not call
// CurrentOsRecord or SystemLocaleName.
std::mutex g_recordMutex;
std::optional<OsRecord> g_injected;
std::vector<std::string> g_localeFiles{"/etc/locale.conf", "/etc/default/locale"};

struct HostFacts {
  std::string name;
  std::string kernel;
  DWORD build = 0;
  WORD architecture = win::PROCESSOR_ARCHITECTURE_UNKNOWN;
};

// PRETTY_NAME wins wherever it stands, because it returns at once while NAME is only remembered
// until the end of the file. A missing file or one without either key gives "Linux".
std::string OsReleaseName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  std::string name;
  while (std::getline(in, line)) {
    auto take = [&](const char* key) -> std::optional<std::string> {
      size_t n = std::strlen(key);
      if (line.compare(0, n, key) != 0) return std::nullopt;
      std::string value = line.substr(n);
      // The length check keeps a value that is a single quote character from being taken as both
      // the opening and the closing quote.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    };
    if (auto pretty = take("PRETTY_NAME=")) return *pretty;
    if (auto plain = take("NAME=")) name = *plain;
  }
  return name.empty() ? std::string("Linux") : name;
}

WORD ArchitectureOf(const std::string& machine) {
  if (machine == "x86_64") return win::PROCESSOR_ARCHITECTURE_AMD64;
  // Matches the names from "i386" to "i686": four characters, an "i", one free character, then
  // "86".
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
    return win::PROCESSOR_ARCHITECTURE_INTEL;
  // Must come before the "arm" prefix test below, which would also match "arm64" and report the
  // 32-bit architecture. Names such as "armv7l" fall through to that test.
  if (machine == "aarch64" || machine == "arm64") return win::PROCESSOR_ARCHITECTURE_ARM64;
  if (machine.compare(0, 3, "arm") == 0) return win::PROCESSOR_ARCHITECTURE_ARM;
  if (machine == "ia64") return win::PROCESSOR_ARCHITECTURE_IA64;
  return win::PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// The static is initialised on the first call, once even with several threads, so later calls read
// no file. If uname fails, the kernel text stays empty, the build 0 and the architecture unknown.
const HostFacts& Host() {
  static const HostFacts facts = [] {
    HostFacts f;
    f.name = OsReleaseName();
    utsname u{};
    if (uname(&u) == 0) {
      f.kernel = std::string(u.sysname) + " " + u.release;
      f.architecture = ArchitectureOf(u.machine);
      // The version field starts with the kernel's build count, "#1 SMP ...".
      if (u.version[0] == '#') f.build = static_cast<DWORD>(std::strtoul(u.version + 1, nullptr, 10));
    }
    return f;
  }();
  return facts;
}

bool IsMemberOfGroup(const std::string& group) {
  if (group.empty()) return false;
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  // The strings of the entry live in the local buffer, so just the numeric id is taken from it. An
  // unknown group and a failed lookup both count as "not a member".
  if (getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  gid_t gid = found->gr_gid;
  // Checked apart from the list below because getgroups need not include the effective group.
  if (getegid() == gid) return true;
  // A size of 0 asks for the number of groups without storing them; the second call then fills a
  // vector of that size.
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  // The search stops at the count of the second call, which may be smaller than the first. A
  // failure gives -1 and so false.
  return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

std::string UiLocaleName() {
  // The order is the precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable
  // that is set but empty is passed over like an unset one.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

std::string SystemLocaleName() {
  std::vector<std::string> files;
  {
    // The list is copied so that the lock is not held while the files are read.
    std::lock_guard lock(g_recordMutex);
    files = g_localeFiles;
  }
  for (const std::string& file : files) {
    std::string name = LocaleNameOfFile(file);
    if (!name.empty()) return name;
  }
  return {};
}

}  // namespace

void SetSystemLocaleFiles(std::vector<std::string> files) {
  std::lock_guard lock(g_recordMutex);
  g_localeFiles = std::move(files);
}

// Collects the value of each key first and picks by rank afterwards, so the order of lines does
// not matter: LANG=de_DE followed by LC_ALL=fr_FR gives "fr_FR". When a key is repeated, its last
// line counts, even if that one is empty. A file that cannot be opened yields an empty name.
std::string LocaleNameOfFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::string values[3];
  const char* keys[3] = {"LC_ALL=", "LC_MESSAGES=", "LANG="};
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.compare(0, 7, "export ") == 0) line = line.substr(7);
    for (int k = 0; k < 3; ++k) {
      size_t n = std::strlen(keys[k]);
      if (line.compare(0, n, keys[k]) != 0) continue;
      // Trailing blanks and carriage returns have to go before the quotes are examined, or a
      // closing quote followed by one of them would not be the last character.
      std::string value = line.substr(n);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      values[k] = value;
    }
  }
  for (const std::string& value : values)
    if (!value.empty()) return value;
  return {};
}

WORD LanguageIdOfLocale(const std::string& locale) {
  // ICU is asked without the encoding and modifier: "pt_BR.UTF-8" becomes "pt_BR", which gives
  // 0x0416. A name without "." or "@" is kept whole, since find_first_of then returns npos.
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return 0x0409;
  uint32_t lcid = uloc_getLCID(name.c_str());
  // ICU reports an unknown locale as 0, which falls back to US English. The mask keeps the
  // language id and drops the sort order above it.
  return lcid == 0 ? WORD{0x0409} : static_cast<WORD>(lcid & 0xFFFF);
}

OsRecord HostOsRecord() {
  const HostFacts& host = Host();
  OsRecord r;
  r.buildNumber = host.build;
  r.processorArchitecture = host.architecture;
  r.hostName = host.name;
  r.hostKernel = host.kernel;
  r.uiLanguage = LanguageIdOfLocale(UiLocaleName());
  r.userLocale = r.uiLanguage;
  r.systemLocale = LanguageIdOfLocale(SystemLocaleName());
  r.elevated = geteuid() == 0;
  const char* adminGroup = std::getenv("LOADER_ADMIN_GROUP");
  // Root counts as a member without a group lookup. An unset variable means "sudo", while one set
  // to an empty text reaches IsMemberOfGroup and names no group.
  r.adminGroupMember = r.elevated || IsMemberOfGroup(adminGroup ? adminGroup : "sudo");
  return r;
}

// The inner block releases the lock before HostOsRecord runs, because SystemLocaleName takes the
// same mutex and would otherwise deadlock.
OsRecord CurrentOsRecord() {
  {
    std::lock_guard lock(g_recordMutex);
    if (g_injected) return *g_injected;
  }
  return HostOsRecord();
}

// Saves the record it replaces, so scopes can nest. They must end in reverse order, since each
// destructor puts back what its own constructor found.
ScopedOsRecord::ScopedOsRecord(const OsRecord& record) {
  std::lock_guard lock(g_recordMutex);
  hadPrevious_ = g_injected.has_value();
  if (hadPrevious_) previous_ = *g_injected;
  g_injected = record;
}

ScopedOsRecord::~ScopedOsRecord() {
  std::lock_guard lock(g_recordMutex);
  if (hadPrevious_)
    g_injected = previous_;
  else
    g_injected.reset();
}

}  // namespace platform

namespace win {

namespace {

// Fills the fields that both structure forms share and leaves the size field as the caller set it.
// string::copy writes no terminator, so the text is cleared first and cut to 127 characters, which
// keeps the last byte zero.
template <typename Info>
void FillBase(Info* info, const platform::OsRecord& r) {
  info->dwMajorVersion = r.majorVersion;
  info->dwMinorVersion = r.minorVersion;
  info->dwBuildNumber = r.buildNumber;
  info->dwPlatformId = r.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  r.servicePack.copy(info->szCSDVersion, sizeof info->szCSDVersion - 1);
}

void FillSystemInfo(SYSTEM_INFO* info, WORD architecture) {
  info->wProcessorArchitecture = architecture;
  info->wReserved = 0;
  long page = sysconf(_SC_PAGESIZE);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell; the fallbacks keep that from becoming a huge unsigned
  // value.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // The size field is the caller's statement of which structure it passed, so it is checked before
  // anything is written.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FillBase(info, platform::CurrentOsRecord());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
  platform::OsRecord r = platform::CurrentOsRecord();
  // A record with extendedInfo false fails here even for a correct structure; a caller can then
  // retry with the shorter form.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA) || !r.extendedInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FillBase(info, r);
  info->wServicePackMajor = r.servicePackMajor;
  info->wServicePackMinor = r.servicePackMinor;
  info->wSuiteMask = r.suiteMask;
  info->wProductType = r.productType;
  info->wReserved = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  platform::OsRecord r = platform::CurrentOsRecord();
  // A WOW64 process sees an Intel processor whatever the record says; GetNativeSystemInfo skips
  // this substitution.
  FillSystemInfo(info, r.wow64 ? PROCESSOR_ARCHITECTURE_INTEL : r.processorArchitecture);
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  FillSystemInfo(info, platform::CurrentOsRecord().processorArchitecture);
}

BOOL IsWow64Process(BOOL* wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = platform::CurrentOsRecord().wow64 ? TRUE : FALSE;
  return TRUE;
}

WORD GetUserDefaultUILanguage() { return platform::CurrentOsRecord().uiLanguage; }

DWORD GetUserDefaultLCID() { return platform::CurrentOsRecord().userLocale; }

DWORD GetSystemDefaultLCID() { return platform::CurrentOsRecord().systemLocale; }

}  // namespace win
