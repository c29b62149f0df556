/*
 * Writes a series of lines about the running process and its machine to one report callback.
 * ReportEnvironmentVersions is the driver: it reports identity and system version itself, then
 * calls the section methods in a fixed order, from the processor to the process list. The sections
 * take their data from registry values, system calls and the process table, and pass a format with
 * its values to Report, which builds the text and calls report_. A section that finds its data
 * missing writes a failure line or leaves the line out, and the driver goes on with the next one.
 */
#include "logging/environment/ReportEnvironment.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "foundation/system/WindowsVersionName.h"
#include "logging/debuglog/DebugLog.h"
#include "foundation/diagnostics/DebugLogArgumentCheck.h"
#include "logging/crash/StructuredException.h"
#include "logging/environment/Win32ErrorText.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/procinfo/ProcInfo.h"
#include "platform/procinfo/ProcessorRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceConfig.h"
#include "platform/system/OsRecord.h"
#include "platform/system/Token.h"

namespace {

// Size in characters of the buffers in which a line is formatted, the terminator included.
constexpr size_t kLineSize = 2048;
constexpr WORD kLanguage = 1024;
constexpr DWORD kNoneMapped = 1332;  // ERROR_NONE_MAPPED

// Reads a string value of an open key, at most `limit` characters.
bool ReadString(HKEY key, const WCHAR* name, size_t limit, std::u16string& out) {
  // One element more than the query is told about, all zero, so a value stored without a
  // terminator still ends. For a limit of 100 the buffer has 101 elements and the query may fill
  // 200 bytes.
  std::vector<WCHAR> buffer(limit + 1, 0);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(limit * sizeof(WCHAR));
  // Both string types are accepted, but a REG_EXPAND_SZ value comes back with its variables
  // unexpanded; ReportWinsockCatalog expands them itself. On failure the caller's string keeps its
  // old content.
  if (win::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
          win::ERROR_SUCCESS ||
      (type != win::REG_SZ && type != win::REG_EXPAND_SZ))
    return false;
  // Copies up to the first zero, so terminators stored with the value do not end up in the string.
  out.assign(buffer.data());
  return true;
}

// Opens the key below HKEY_LOCAL_MACHINE for this one value and closes it whether or not the value
// was found.
bool ReadString(const char* keyPath, const WCHAR* name, size_t limit, std::u16string& out) {
  HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, keyPath, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return false;
  const bool found = ReadString(key, name, limit, out);
  win::RegCloseKey(key);
  return found;
}

// Folds ASCII letters only. Both strings must end together: "SqlOleDb" equals "SQLOLEDB", but
// "SQLNCLI11" differs from "SQLNCLI", because the loop stops at index 7 while the first string has
// 9 characters.
bool SameIgnoringCase(const std::u16string& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

std::u16string Wide(const std::string& text) { return fts::ConvertToWide(text); }

}  // namespace

ReportEnvironment::ReportEnvironment() : ReportEnvironment(&ReportEnvironment::LoggerCallback) {}

// The start time is the moment this object is built; ReportEnvironmentVersions shows it and counts
// its uptime from it.
ReportEnvironment::ReportEnvironment(fts::ReportCallback report)
    : report_(report), startTime_(static_cast<int64_t>(std::time(nullptr))) {
  // Has to come before ReportSystemInfo, which opens the processor key and gives up its whole
  // section when that key is missing.
  platform::EnsureProcessorRegistry();
}

int ReportEnvironment::LoggerCallback(int32_t level, int32_t, int32_t, int32_t, const WCHAR* text, const char*,
                                      int32_t, void*) {
  // The text goes in as an argument, not as the format, so a percent sign in a path or name is
  // printed as it is.
  DebugLogWAlways(level, u"%s", text);
  return 0;
}

// Formats one line and passes it on with its level, function and line number; the three zeros fill
// the progress level, total and index. Without a callback nothing is formatted. The text lives in
// a local buffer, so a callback that wants to keep it has to copy it.
void ReportEnvironment::Report(int32_t level, const char* function, int32_t line, const WCHAR* format, ...) {
  if (report_ == nullptr) return;
  WCHAR buffer[kLineSize] = {};
  va_list args;
  va_start(args, format);
  SafeFormatWV(buffer, kLineSize, format, args);
  va_end(args);
  report_(level, 0, 0, 0, buffer, function, line, nullptr);
}

void TrimBlanks(std::u16string& text) {
  const size_t first = text.find_first_not_of(u" \t");
  // Text made up of blanks alone has no first character to keep; it is handled here because the
  // length below cannot be computed from npos.
  if (first == std::u16string::npos) {
    text.clear();
    return;
  }
  const size_t last = text.find_last_not_of(u" \t");
  // Two blanks, "Xeon" and a tab give first 2 and last 5, so 4 characters are kept.
  text = text.substr(first, last - first + 1);
}

std::u16string ReportEnvironment::UpTimeLine(int64_t seconds) {
  WCHAR buffer[kLineSize] = {};
  if (seconds != -1 && seconds > 0) {
    // The remainders peel off the larger units: 93784 seconds give 1 day, 7384 left over for 2
    // hours, then 3 minutes and 4 seconds.
    SafeFormatW(buffer, kLineSize, u"[ENV] System up time: %d days %02d hrs %02d mins %02d secs",
                static_cast<int>(seconds / 86400), static_cast<int>(seconds % 86400 / 3600),
                static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
  } else {
    // Zero and negative values land here; the raw number is shown so that a failed query (-1) can
    // be told from a zero.
    SafeFormatW(buffer, kLineSize, u"[ENV] Could not get System up time information. [%I64d]", seconds);
  }
  return buffer;
}

std::u16string ReportEnvironment::TimeZoneLine(const std::u16string& name, long offsetWest) {
  // The sign is taken off first so that hours and minutes both come out positive; the format puts
  // it back in front of them.
  const long magnitude = offsetWest < 0 ? -offsetWest : offsetWest;
  WCHAR buffer[kLineSize] = {};
  // West of UTC is positive here but negative in GMT notation, hence the swapped signs: 18000
  // gives GMT-05:00, and -19800 gives GMT+05:30.
  SafeFormatW(buffer, kLineSize, u"[ENV] Local Time Zone: %s (GMT%s%02d:%02d)", name.c_str(),
              offsetWest > 0 ? u"-" : u"+", static_cast<int>(magnitude / 3600),
              static_cast<int>(magnitude % 3600 / 60));
  return buffer;
}

int64_t GetUpTimeSecs(fts::ReportCallback report) {
  const int64_t seconds = platform::SystemUptimeSeconds();
  // Only a negative result is reported as an error, and a null callback keeps it quiet; the value
  // is returned unchanged either way.
  if (seconds < 0 && report != nullptr)
    report(3, 0, 0, 0, u"[ENV] Error occurred while collecting performance data from the registry for System uptime",
           "GetUpTimeSecs", __LINE__, nullptr);
  return seconds;
}

int64_t ReportEnvironment::GetBootTime() {
  // The null callback suppresses the error line; the caller learns of a failure from the 0
  // returned.
  const int64_t uptime = GetUpTimeSecs(nullptr);
  if (uptime <= 0) return 0;
  // With a clock at 1000000 and an uptime of 3600 seconds the result is 996400.
  return static_cast<int64_t>(std::time(nullptr)) - uptime;
}

// Fills the path first and the account second. A failure is reported and leaves the output it
// concerns untouched, so a caller should pass empty strings and expect one or both to stay empty.
void ReportEnvironment::GetServiceInfo(std::u16string& modulePath, std::u16string& account) {
  static const char kFunction[] = "ReportEnvironment::GetServiceInfo";
  // One element larger than the length passed on, so the last one stays zero.
  WCHAR path[261] = {};
  if (win::GetModuleFileNameW(nullptr, path, 260) == 0) {
    // Read at once, before another call can replace the last error; the message lookup below makes
    // such calls itself.
    const DWORD error = win::GetLastError();
    Report(2, kFunction, __LINE__, u"GetModuleFileNameW Error: %s (%d)", Win32ErrorText(error, kLanguage).Text(),
           static_cast<int>(error));
    return;
  }
  modulePath = path;
  HANDLE token = nullptr;
  if (!win::OpenProcessToken(win::TOKEN_QUERY, &token)) {
    const DWORD error = win::GetLastError();
    Report(1, kFunction, __LINE__, u"OpenProcessToken Error: %s (%d)", Win32ErrorText(error, kLanguage).Text(),
           static_cast<int>(error));
    return;
  }
  // The token's user is the effective uid; its "domain" is this machine.
  passwd entry{};
  passwd* found = nullptr;
  // The strings that entry points to are stored here, so this buffer must outlive the use of
  // pw_name below.
  std::vector<char> storage(16384);
  const int failure = getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found);
  // getpwuid_r returns 0 with a null result when the user has no entry, so the return value alone
  // does not show success.
  if (failure != 0 || found == nullptr) {
    // A failed lookup and a missing entry are both reported under this one code, in the form of a
    // Windows account lookup.
    const DWORD error = kNoneMapped;
    Report(1, kFunction, __LINE__, u"LookupAccountSid Error: %s (%d)", Win32ErrorText(error, kLanguage).Text(),
           static_cast<int>(error));
  } else {
    // The call gets one byte less than the array holds, so a name that is cut short is still
    // terminated.
    char host[256] = {};
    // A missing host name does not stop the account: it then reads as a backslash followed by the
    // user name.
    if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
    account = Wide(host) + u"\\" + Wide(found->pw_name);
  }
  // Reached after a failed user lookup as well, so the token is released on both paths.
  win::CloseHandle(token);
}

void ReportEnvironment::ReportSystemMemoryInfo(ReportEnvironment* report) {
  // Built on each call, but used only when the caller gave no object; Report is a member, so a
  // static method needs an instance to write through.
  ReportEnvironment logger;
  ReportEnvironment& target = report != nullptr ? *report : logger;
  static const char kFunction[] = "ReportEnvironment::ReportSystemMemoryInfo";
  win::MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx requires the structure's size to be set before the call.
  status.dwLength = sizeof(status);
  if (win::GlobalMemoryStatusEx(&status)) {
    // The load is a percentage; the sizes that follow arrive in bytes and are divided by 1024,
    // with the remainder dropped.
    target.Report(3, kFunction, __LINE__, u"[ENV] %ld percent of memory in use.", static_cast<long>(status.dwMemoryLoad));
    target.Report(3, kFunction, __LINE__, u"[ENV] Total size of physical memory: %I64d KB",
                  static_cast<int64_t>(status.ullTotalPhys / 1024));
    target.Report(3, kFunction, __LINE__, u"[ENV] Size of physical memory available: %I64d KB",
                  static_cast<int64_t>(status.ullAvailPhys / 1024));
    target.Report(3, kFunction, __LINE__, u"[ENV] Size of the committed memory limit: %I64d KB",
                  static_cast<int64_t>(status.ullTotalPageFile / 1024));
    target.Report(3, kFunction, __LINE__, u"[ENV] Size of available memory to commit: %I64d KB",
                  static_cast<int64_t>(status.ullAvailPageFile / 1024));
    target.Report(3, kFunction, __LINE__,
                  u"[ENV] Total size of the user mode portion of the virtual address space of the Tamber process: "
                  u"%I64d KB",
                  static_cast<int64_t>(status.ullTotalVirtual / 1024));
    target.Report(3, kFunction, __LINE__,
                  u"[ENV] Size of unreserved and uncommitted memory in the user mode portion of the virtual address "
                  u"space of the Tamber process: %I64d KB",
                  static_cast<int64_t>(status.ullAvailVirtual / 1024));
  }
  // Comes from a separate query, so this line can appear even when the memory status above could
  // not be read, and the other way round.
  uint64_t privateBytes = 0;
  if (platform::ProcessPrivateBytes(privateBytes))
    target.Report(3, kFunction, __LINE__, u"[ENV] Size of private memory of the Tamber process: %I64d KB",
                  static_cast<int64_t>(privateBytes / 1024));
}

// Reads the processor values from one open key, then adds processor count, memory, disk, uptime
// and time zone from other sources. A missing value costs its own line, while a missing key ends
// the method before the later parts run.
void ReportEnvironment::ReportSystemInfo() {
  static const char kFunction[] = "ReportEnvironment::ReportSystemInfo";
  HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, platform::kProcessorKey, 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    Report(1, kFunction, __LINE__, u"[ENV] Cannot open CPU config registry key: %s",
           Wide(platform::kProcessorKey).c_str());
    return;
  }
  // Shared by the three reads below; ReadString changes it only on success, and it is shown only
  // after a success, so an earlier value cannot appear under the wrong label.
  std::u16string text;
  if (ReadString(key, u"Identifier", 100, text))
    Report(3, kFunction, __LINE__, u"[ENV] Processor Identifier: %s", text.c_str());
  if (ReadString(key, u"VendorIdentifier", 100, text))
    Report(3, kFunction, __LINE__, u"[ENV] Processor Vendor Identifier: %s", text.c_str());
  if (ReadString(key, u"ProcessorNameString", 100, text)) {
    // Blanks around the processor's name would otherwise show up in the log line.
    TrimBlanks(text);
    Report(3, kFunction, __LINE__, u"[ENV] Processor Name String: %s", text.c_str());
  }
  // The size goes in as the room available, here that of one DWORD, and the type is checked
  // afterwards so that data of another type is not printed as a number.
  DWORD megahertz = 0, type = 0, size = sizeof(megahertz);
  if (win::RegQueryValueExW(key, u"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&megahertz), &size) ==
          win::ERROR_SUCCESS &&
      type == win::REG_DWORD)
    Report(3, kFunction, __LINE__, u"[ENV] Processor Speed: %d", static_cast<int>(megahertz));
  win::RegCloseKey(key);

  win::SYSTEM_INFO system{};
  win::GetSystemInfo(&system);
  Report(3, kFunction, __LINE__, u"[ENV] Number of Processors: %d", static_cast<int>(system.dwNumberOfProcessors));

  // Passing this object keeps the memory lines on the same callback; null would send them to the
  // debug logger.
  ReportSystemMemoryInfo(this);

  ULONGLONG freeToCaller = 0, total = 0, totalFree = 0;
  // The line shows the figures for the whole disk; the amount free to the caller is fetched but
  // not printed. If the query fails the line is left out.
  if (win::GetDiskFreeSpaceExA(nullptr, &freeToCaller, &total, &totalFree))
    Report(3, kFunction, __LINE__, u"[ENV] Total HD bytes: %I64d, Total free bytes = %I64d", static_cast<int64_t>(total),
           static_cast<int64_t>(totalFree));

  // With report_ passed on, a failed query writes its own error line ahead of the "could not get"
  // line from UpTimeLine.
  const std::u16string upTime = UpTimeLine(GetUpTimeSecs(report_));
  Report(3, kFunction, __LINE__, u"%s", upTime.c_str());

  // Loads the time zone settings, so it has to run before tzname and timezone are read.
  tzset();
  // The second name, the one for daylight time, is preferred when the zone has one; otherwise the
  // first is used.
  const char* zone = tzname[1] != nullptr && tzname[1][0] != 0 ? tzname[1] : tzname[0] != nullptr ? tzname[0] : "";
  // timezone counts seconds west of UTC, which is the sign TimeZoneLine expects.
  const std::u16string zoneLine = TimeZoneLine(Wide(zone), timezone);
  Report(3, kFunction, __LINE__, u"%s", zoneLine.c_str());
}

// The try block covers the snapshot, the lines and the fallback. An exception ends the list with a
// level-1 line, and the processes reported up to then stay in the log.
void ReportEnvironment::ReportCurrentProcesses() {
  static const char kFunction[] = "ReportEnvironment::ReportCurrentProcesses";
  try {
    std::vector<platform::RunningProcess> processes;
    if (!platform::ListRunningProcesses(processes, procRoot)) {
      // The fallback makes its own attempt at reading the list and writes the failure line if that
      // does not work either.
      ReportCurrentProcessesNT();
      return;
    }
    for (const platform::RunningProcess& process : processes) {
      // Entries with ID 0 are left out of this list; ReportCurrentProcessesNT does not filter
      // them.
      if (process.id == 0) continue;
      Report(3, kFunction, __LINE__, u"[ENV] Running Process: %s, ID: %u", Wide(process.name).c_str(), process.id);
    }
  } catch (const StructuredException& fault) {
    Report(1, kFunction, __LINE__, u"Failed to enumerate processes. Exception code : 0x%X", fault.code);
  } catch (...) {
    Report(1, kFunction, __LINE__, u"Failed to enumerate processes. An unknown exception occurred.");
  }
}

// The process table read as one block, as the performance data gives it:
// at most 256 instances.
void ReportEnvironment::ReportCurrentProcessesNT() {
  // Handles no exceptions itself: when it runs as the fallback, the handlers of
  // ReportCurrentProcesses catch them, while a direct caller has to be ready for them.
  static const char kFunction[] = "ReportEnvironment::ReportCurrentProcessesNT";
  std::vector<platform::RunningProcess> processes;
  if (!platform::ListRunningProcesses(processes, procRoot)) {
    Report(3, kFunction, __LINE__, u"[ENV] Could Not Obtain Performance Data!");
    return;
  }
  // Keeps the first 256 entries in the order they were listed and drops the rest without a line.
  if (processes.size() > 256) processes.resize(256);
  for (const platform::RunningProcess& process : processes)
    Report(3, kFunction, __LINE__, u"[ENV] Running Process: %s, ID: %u", Wide(process.name).c_str(), process.id);
}

// Turns the service name into a program path and then reads that file's version. A null name, an
// unknown service and an unreadable version all give false.
bool ReportEnvironment::GetServiceVersion(const WCHAR* serviceName, std::u16string& path, DWORD& first,
                                          DWORD& second, DWORD& third, DWORD& fourth) {
  if (!serviceName) return false;
  std::string program;
  if (!platform::ServiceProgramPath(fts::ConvertToNarrow(serviceName), program)) return false;
  const std::u16string wide = Wide(program);
  if (!fts::GetModuleVersion(wide.c_str(), first, second, third, fourth, report_)) return false;
  // Assigned last, so on failure the caller's path is unchanged.
  path = wide;
  return true;
}

void ReportEnvironment::ReportProviderVersions() {
  // The five section helpers from here to ReportDataAccess give the callback the driver's name, so
  // their lines appear under one function.
  static const char kFunction[] = "ReportEnvironment::ReportEnvironmentVersions";
  std::u16string provider;
  DWORD first = 0, second = 0, third = 0, fourth = 0;
  // The version is read only after the path was found; either failure leads to the same "unable to
  // find" line.
  if (ReadString("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\ServiceProvider", u"ProviderPath", 260, provider) &&
      fts::GetModuleVersion(provider.c_str(), first, second, third, fourth, report_)) {
    Report(3, kFunction, __LINE__, u"[ENV] TCP/IP provider (Winsock) File Version: %d.%d.%d.%d (%s)",
           static_cast<int>(first), static_cast<int>(second), static_cast<int>(third), static_cast<int>(fourth),
           provider.c_str());
  } else {
    Report(3, kFunction, __LINE__,
           u"[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information");
  }
}

// Resolves the machine's own host name and reports the IPv4 addresses that come back, so the list
// depends on name resolution and not on the network interfaces.
void ReportEnvironment::ReportLocalAddresses() {
  static const char kFunction[] = "ReportEnvironment::ReportEnvironmentVersions";
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) {
    Report(3, kFunction, __LINE__, u"[ENV] Unable to provide HostName ");
    return;
  }
  addrinfo hints{};
  // Restricting the family to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from returning an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const int failure = getaddrinfo(host, nullptr, &hints, &addresses);
  if (failure != 0) {
    Report(3, kFunction, __LINE__, u"[ENV] HOSTINFO_ERROR : %s (%d)", Wide(gai_strerror(failure)).c_str(), failure);
    return;
  }
  for (const addrinfo* entry = addresses; entry != nullptr; entry = entry->ai_next) {
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof(dotted)) != nullptr)
      Report(3, kFunction, __LINE__, u"[ENV] Local machine IP Address = %s", Wide(dotted).c_str());
  }
  // The list belongs to getaddrinfo and has to be released here; the early returns above have none
  // to free.
  freeaddrinfo(addresses);
}

// Looks up the name of the current name space catalog, then walks the subkeys of its
// Catalog_Entries. If either step fails the section ends without a line.
void ReportEnvironment::ReportWinsockCatalog() {
  static const char kFunction[] = "ReportEnvironment::ReportEnvironmentVersions";
  static const char kParameters[] = "SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters";
  std::u16string catalog;
  if (!ReadString(kParameters, u"Current_NameSpace_Catalog", 256, catalog)) return;
  const std::string entriesPath = std::string(kParameters) + "\\" + fts::ConvertToNarrow(catalog) + "\\Catalog_Entries";
  HKEY entries = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, entriesPath.c_str(), 0, win::KEY_READ, &entries) !=
      win::ERROR_SUCCESS)
    return;
  // Stops at 50 entries, or earlier when the enumeration has no further subkey.
  for (DWORD index = 0; index < 50; ++index) {
    WCHAR name[256] = {};
    if (win::RegEnumKeyW(entries, index, name, 256) != win::ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    // An entry that cannot be opened is skipped; there is no handle to close for it.
    if (win::RegOpenKeyExW(entries, name, 0, win::KEY_READ, &entry) != win::ERROR_SUCCESS) continue;
    std::u16string display, library;
    if (ReadString(entry, u"DisplayString", 260, display) && ReadString(entry, u"LibraryPath", 260, library)) {
      WCHAR expanded[261] = {};
      // If the variables cannot be expanded, the stored path is used as it is. At most 260
      // characters go into the zeroed 261, so the result stays terminated.
      if (!fts::ExpandPath(library.c_str(), expanded, 261)) library.copy(expanded, 260);
      DWORD first = 0, second = 0, third = 0, fourth = 0;
      // An entry whose version cannot be read is still listed, just without the numbers.
      if (fts::GetModuleVersion(expanded, first, second, third, fourth, report_))
        Report(3, kFunction, __LINE__, u"[ENV] Winsock2 file: %s, Version: %d.%d.%d.%d (%s)", display.c_str(),
               static_cast<int>(first), static_cast<int>(second), static_cast<int>(third),
               static_cast<int>(fourth), expanded);
      else
        Report(3, kFunction, __LINE__, u"[ENV] Winsock2 file: %s (%s)", display.c_str(), expanded);
    }
    win::RegCloseKey(entry);
  }
  win::RegCloseKey(entries);
}

void ReportEnvironment::ReportXmlParser() {
  static const char kFunction[] = "ReportEnvironment::ReportEnvironmentVersions";
  static const struct {
    const char* key;
    const WCHAR* name;
  } kParsers[] = {
      {"SOFTWARE\\Classes\\CLSID\\{88d96a06-f192-11d4-a65f-0040963251e5}\\InprocServer32", u"Microsoft XML Parser 6.0"},
      {"SOFTWARE\\Classes\\CLSID\\{88d969c1-f192-11d4-a65f-0040963251e5}\\InprocServer32", u"Microsoft XML Parser 4.0"},
      {"SOFTWARE\\Classes\\CLSID\\{f5078f33-c551-11d3-89b9-0000f81fe221}\\InprocServer32", u"Microsoft XML Parser 3.0"},
  };
  // The table runs from the newest parser to the oldest, and the first one with a readable version
  // ends the search, so at most one parser is reported.
  for (const auto& parser : kParsers) {
    std::u16string server;
    DWORD first = 0, second = 0, third = 0, fourth = 0;
    if (ReadString(parser.key, u"", 260, server) &&
        fts::GetModuleVersion(server.c_str(), first, second, third, fourth, report_)) {
      Report(3, kFunction, __LINE__, u"[ENV] %s: %s, Version: %d.%d.%d.%d", parser.name, server.c_str(),
             static_cast<int>(first), static_cast<int>(second), static_cast<int>(third), static_cast<int>(fourth));
      return;
    }
  }
  Report(3, kFunction, __LINE__, u"[ENV] Unable to find Microsoft XML Parser Version information");
}

void ReportEnvironment::ReportDataAccess() {
  static const char kFunction[] = "ReportEnvironment::ReportEnvironmentVersions";
  // Two provider names are picked out of the list by whole-name comparison; the others pass
  // without a line.
  for (const std::u16string& provider : provider_list(report_)) {
    if (SameIgnoringCase(provider, u"SQLNCLI"))
      Report(3, kFunction, __LINE__, u"[ENV] SQLCLI provider is available: [%s]", provider.c_str());
    else if (SameIgnoringCase(provider, u"SQLOLEDB"))
      Report(3, kFunction, __LINE__, u"[ENV] MSSQL OLEDB provider is available: [%s]", provider.c_str());
  }
  std::u16string version;
  if (ReadString("SOFTWARE\\Microsoft\\DataAccess", u"FullInstallVer", 256, version))
    Report(3, kFunction, __LINE__, u"[ENV] MDAC version: %s", version.c_str());
  HKEY key = nullptr;
  // A missing key ends the section silently, whereas a key whose file or version cannot be read
  // produces the "unable to find" line.
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE,
                         "SOFTWARE\\Classes\\CLSID\\{00000507-0000-0010-8000-00AA006D2EA4}\\InprocServer32", 0,
                         win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return;
  std::u16string server;
  DWORD first = 0, second = 0, third = 0, fourth = 0;
  if (ReadString(key, u"", 260, server) &&
      fts::GetModuleVersion(server.c_str(), first, second, third, fourth, report_))
    Report(3, kFunction, __LINE__, u"[ENV] MSADO15.DLL: %s, Version: %d.%d.%d.%d", server.c_str(),
           static_cast<int>(first), static_cast<int>(second), static_cast<int>(third), static_cast<int>(fourth));
  else
    Report(3, kFunction, __LINE__, u"[ENV] Unable to find MSADO15.DLL Version information");
  win::RegCloseKey(key);
}

// Fetches the identity and system version, then runs the sections. The calls are independent of
// each other, so their order only sets the order of the lines.
void ReportEnvironment::ReportEnvironmentVersions() {
  static const char kFunction[] = "ReportEnvironment::ReportEnvironmentVersions";
  const time_t start = static_cast<time_t>(startTime_);
  tm local{};
  char startText[128] = {};
  // If the time cannot be converted, the text stays empty and the line below is written without a
  // start time.
  if (localtime_r(&start, &local) != nullptr) strftime(startText, sizeof(startText), "%b %d %Y %H:%M:%S", &local);
  const double processUptime = std::difftime(std::time(nullptr), start);

  std::u16string modulePath, account;
  // Reports its own failures; the strings then stay empty and the next lines are written with
  // blanks in their place.
  GetServiceInfo(modulePath, account);
  Report(3, kFunction, __LINE__, u"[ENV] Current Process: %s", modulePath.c_str());
  Report(3, kFunction, __LINE__, u"[ENV] Current Process logged on as: %s, Start Time: %s, Uptime (seconds): %.f",
         account.c_str(), Wide(startText).c_str(), processUptime);
  Report(3, kFunction, __LINE__, u"[ENV] Current Process id: %d", static_cast<int>(getpid()));

  char host[256] = {};
  // An empty host name is treated like a failed call, so the line shows a word and not a gap.
  if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == 0) snprintf(host, sizeof(host), "Unknown");
  win::OSVERSIONINFOEXA extended{};
  // GetVersionExA tells the two structures apart by this size, so it must be set before the call.
  extended.dwOSVersionInfoSize = sizeof(extended);
  win::OSVERSIONINFOA basic{};
  basic.dwOSVersionInfoSize = sizeof(basic);
  // The extended form is tried first because it carries the service pack numbers. The basic form
  // is the fallback, and if both fail there is no system line.
  if (win::GetVersionExA(&extended))
    Report(3, kFunction, __LINE__,
           u"[ENV] Computer Host Name: %s, OS Version: %d.%d, Build number %d, ServicePack Major %d, ServicePack "
           u"Minor %d",
           Wide(host).c_str(), static_cast<int>(extended.dwMajorVersion), static_cast<int>(extended.dwMinorVersion),
           static_cast<int>(extended.dwBuildNumber), static_cast<int>(extended.wServicePackMajor),
           static_cast<int>(extended.wServicePackMinor));
  else if (win::GetVersionExA(&basic))
    Report(3, kFunction, __LINE__, u"[ENV] Computer Host Name: %s, OS Version: %d.%d, Build number %d",
           Wide(host).c_str(), static_cast<int>(basic.dwMajorVersion), static_cast<int>(basic.dwMinorVersion),
           static_cast<int>(basic.dwBuildNumber));

  ReportSystemInfo();
  ReportProviderVersions();
  ReportLocalAddresses();
  ReportWinsockCatalog();
  ReportXmlParser();
  ReportDataAccess();
  ReportCurrentProcesses();
}
