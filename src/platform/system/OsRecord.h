#pragma once
// The Windows-shaped record of the operating system the process runs on.
// On Linux the record describes a modern NT-family workstation whose
// display name comes from the running Linux system (uname, /etc/os-release);
// tests inject records of other Windows versions to exercise the code that
// names editions and checks versions.

#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;

inline constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
inline constexpr WORD VER_SUITE_DATACENTER = 0x0080;
inline constexpr WORD VER_SUITE_PERSONAL = 0x0200;
inline constexpr WORD VER_SUITE_BLADE = 0x0400;
inline constexpr WORD VER_SUITE_COMPUTE_SERVER = 0x4000;

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
};

// dwOSVersionInfoSize must be the size of the structure passed; FALSE with
// ERROR_INVALID_PARAMETER otherwise (and for the extended form when the
// record refuses it, as the oldest systems did).
BOOL GetVersionExA(OSVERSIONINFOA* info);
BOOL GetVersionExA(OSVERSIONINFOEXA* info);

// The processor as the process sees it (x86 under WOW64) and as it is.
void GetSystemInfo(SYSTEM_INFO* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);

// TRUE with *wow64 set; only the current process is known, so the process
// argument is not taken.
BOOL IsWow64Process(BOOL* wow64);

// The user's default user-interface language id.
WORD GetUserDefaultUILanguage();

// Locale ids (the language id in the low 16 bits, sort order 0): the user's
// from LC_ALL, LC_MESSAGES or LANG; the system's from the system locale
// file. 0x0409 when nothing names one.
DWORD GetUserDefaultLCID();
DWORD GetSystemDefaultLCID();

}  // namespace win

namespace platform {

struct OsRecord {
  DWORD platformId = win::VER_PLATFORM_WIN32_NT;
  DWORD majorVersion = 10;
  DWORD minorVersion = 0;
  DWORD buildNumber = 0;
  std::string servicePack;  // the CSD version text
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
  WORD suiteMask = 0;
  BYTE productType = win::VER_NT_WORKSTATION;
  bool extendedInfo = true;  // false: the extended version query is refused
  WORD processorArchitecture = win::PROCESSOR_ARCHITECTURE_AMD64;
  bool wow64 = false;
  WORD uiLanguage = 0x0409;
  DWORD userLocale = 0x0409;
  DWORD systemLocale = 0x0409;
  // Identity of the process's user: running as root counts as an elevated
  // administrator; membership of the administrators' group makes the user
  // an administrator whose rights need elevation.
  bool elevated = false;
  bool adminGroupMember = false;
  // Set on a real Linux host: the system's name and kernel, reported in
  // place of a Windows product name. Empty in injected Windows records.
  std::string hostName;
  std::string hostKernel;
};

// The record in force: the injected one, else the one of this host.
OsRecord CurrentOsRecord();

// The record of this host: fixed NT 10.0 workstation shape, processor from
// uname, build from the kernel's build count, language from LC_ALL,
// LC_MESSAGES or LANG, identity from the effective uid and the group named
// by LOADER_ADMIN_GROUP ("sudo" when unset; empty names none).
OsRecord HostOsRecord();

// The files the system locale is read from, first found first
// ("/etc/locale.conf", then "/etc/default/locale"); tests name others.
void SetSystemLocaleFiles(std::vector<std::string> files);
// The locale named by a file of "KEY=value" lines (LC_ALL, then
// LC_MESSAGES, then LANG); empty when it names none.
std::string LocaleNameOfFile(const std::string& path);

// Language id of a POSIX locale name such as "pt_BR.UTF-8"; 0x0409 for the
// C and POSIX locales and for names ICU does not know.
WORD LanguageIdOfLocale(const std::string& locale);

// Puts a record in force for the lifetime of the object (tests).
class ScopedOsRecord {
 public:
  explicit ScopedOsRecord(const OsRecord& record);
  ~ScopedOsRecord();
  ScopedOsRecord(const ScopedOsRecord&) = delete;
  ScopedOsRecord& operator=(const ScopedOsRecord&) = delete;

 private:
  bool hadPrevious_;
  OsRecord previous_;
};

}  // namespace platform
