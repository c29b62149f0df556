/*
 * Answers questions about the running Windows and the rights of the process, and turns error codes
 * and message formats into text. The version questions go through two small readers, one for the
 * extended record and one for the short form, and tokens sit in an owner type that closes them on
 * every return path. The elevation and UAC checks first ask whether the system is version 6 or
 * later, since neither exists before that. Where the last error is used, it is fetched before
 * another call can change it.
 */
#include "foundation/system/WindowsEnvironment.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/registry/RegKey.h"
#include "foundation/system/VersionValues.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/system/Message.h"
#include "platform/system/OsRecord.h"
#include "platform/system/Shutdown.h"
#include "platform/system/Token.h"
#include "platform/window/MessageBox.h"

namespace {

// Wraps a Win32 code as an HRESULT, so 5 (access denied) becomes 0x80070005. Values that are 0 or
// negative as signed numbers pass unchanged, which means a last error of 0 comes out as success.
HRESULT HresultOfLastError() {
  DWORD error = win::GetLastError();
  if (static_cast<HRESULT>(error) <= 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

bool ReadVersion(win::OSVERSIONINFOEXA& info) {
  info = {};
  // The size tells GetVersionEx which form of the record it is to fill, so it must be set before
  // the call.
  info.dwOSVersionInfoSize = sizeof info;
  return win::GetVersionExA(&info) != FALSE;
}

// The short form, for callers that need no more than the version numbers.
bool ReadPlainVersion(win::OSVERSIONINFOA& info) {
  info = {};
  info.dwOSVersionInfoSize = sizeof info;
  return win::GetVersionExA(&info) != FALSE;
}

// Closes its handle at the end of the scope. The handle starts as null, so nothing is closed when
// the call that should fill it never ran.
class TokenHandle {
 public:
  ~TokenHandle() {
    if (handle) win::CloseHandle(handle);
  }
  HANDLE handle = nullptr;
};

}  // namespace

bool IsWow64() {
  BOOL wow64 = FALSE;
  return win::IsWow64Process(&wow64) && wow64;
}

// There is no file-system redirection here: a 64-bit process sees the real
// system folders. The calls still pair up as the callers expect.
bool DisableFsRedirection(void** savedValue) {
  if (!savedValue) return false;
  *savedValue = nullptr;
  // The answer tells whether the process runs under WOW64, so false is also the normal result in a
  // 64-bit process and does not signal an error.
  return IsWow64();
}

bool RevertFsRedirection(void*) { return IsWow64(); }

// Tells whether the user belongs to the administrators, also when UAC runs the process with a
// reduced token. It tests the current token first and then the linked full one. The HRESULT only
// says whether the test could be made: success with the flag false means "not an administrator".
HRESULT CheckAdministrator(bool* isAdministrator) {
  if (!isAdministrator) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
  *isAdministrator = false;
  TokenHandle token;
  if (!win::OpenProcessToken(win::TOKEN_QUERY | win::TOKEN_DUPLICATE, &token.handle))
    return HresultOfLastError();
  BOOL member = FALSE;
  if (!win::CheckTokenMembership(nullptr, win::WinBuiltinAdministratorsSid, &member))
    return HresultOfLastError();
  if (member) {
    *isAdministrator = true;
    return 0;
  }
  win::OSVERSIONINFOA version;
  if (!ReadPlainVersion(version)) return HresultOfLastError();
  // Linked tokens came with version 6, so before that the first answer is final.
  if (version.dwMajorVersion < 6) return 0;
  TokenHandle linked;
  if (!win::GetTokenLinkedToken(token.handle, &linked.handle)) {
    DWORD error = win::GetLastError();
    // These two errors mean that no linked token can be had, which counts as a plain "no" and not
    // as a failed test.
    if (error == win::ERROR_NO_SUCH_LOGON_SESSION || error == win::ERROR_PRIVILEGE_NOT_HELD) return 0;
    return HresultOfLastError();
  }
  if (!win::CheckTokenMembership(linked.handle, win::WinBuiltinAdministratorsSid, &member))
    return HresultOfLastError();
  *isAdministrator = member != FALSE;
  return 0;
}

// The HRESULT is dropped: a failed test reads as false, because the flag is cleared at the start.
bool IsAdministrator() {
  bool flag = false;
  CheckAdministrator(&flag);
  return flag;
}

bool IsWindows6OrLater() {
  win::OSVERSIONINFOA version;
  return ReadPlainVersion(version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT &&
         version.dwMajorVersion > 5;
}

// Before version 6 there is no elevation, so true is returned whatever rights the user has. The
// same happens when the Windows version cannot be read.
bool IsProcessElevated() {
  if (!IsWindows6OrLater()) return true;
  TokenHandle token;
  if (!win::OpenProcessToken(win::TOKEN_QUERY, &token.handle)) return false;
  DWORD elevated = 0;
  return win::GetTokenElevation(token.handle, &elevated) && elevated != 0;
}

// Only a value of exactly 1 counts as enabled; a missing key or value gives false.
bool IsUacEnabled() {
  if (!IsWindows6OrLater()) return false;
  RegKey key(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", false,
             win::KEY_READ);
  DWORD value = 0;
  return key.QueryDWORD("EnableLUA", &value) && value == 1;
}

// Restarting needs the shutdown privilege, which a token normally holds in disabled state, so it
// is enabled before the request. True means that the shutdown was started, not that it has
// finished.
bool RebootWindows() {
  TokenHandle token;
  if (!win::OpenProcessToken(win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token.handle))
    return false;
  win::TOKEN_PRIVILEGES privileges{};
  if (!win::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid))
    return false;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
  win::AdjustTokenPrivileges(token.handle, FALSE, &privileges, 0, nullptr, nullptr);
  // AdjustTokenPrivileges reports success even when the token lacks the privilege; only the last
  // error shows that nothing was enabled.
  if (win::GetLastError() != win::ERROR_SUCCESS) return false;
  return win::ExitWindowsEx(win::EWX_REBOOT, win::SHTDN_REASON_FLAG_PLANNED |
                                                 win::SHTDN_REASON_MAJOR_APPLICATION |
                                                 win::SHTDN_REASON_MINOR_UPGRADE) != FALSE;
}

// Reduces the user's interface language to its main variant, so that one translation serves all
// countries of a language.
WORD GetUiLanguage() {
  WORD id = win::GetUserDefaultUILanguage();
  // The low 10 bits hold the primary language, the bits above them the country variant.
  WORD primary = id & 0x3FF;
  // Chinese and Portuguese keep their country variants apart.
  if (primary == 0x04 || primary == 0x16) return id;
  // Puts variant 1 in place of the country: Austrian German 0x0C07 has primary language 0x07 and
  // becomes 0x0407.
  return static_cast<WORD>((1 << 10) | primary);
}

bool IsServerWindows() {
  win::OSVERSIONINFOEXA info;
  BYTE productType = 0;
  if (ReadVersion(info)) {
    productType = info.wProductType;
  } else {
    // The short form carries no product type, so on this path the type stays 0 and the answer is
    // false.
    win::OSVERSIONINFOA plain;
    if (!ReadPlainVersion(plain)) return false;
  }
  return productType == win::VER_NT_SERVER || productType == win::VER_NT_DOMAIN_CONTROLLER;
}

// Joins product name, edition, service pack, build and word size, for example "Microsoft Windows 7
// Service Pack 1 (build 7601), 64-bit". Systems that are not NT-based, or are version 4 and older,
// give false.
bool GetOsDisplayName(std::string& text) {
  win::OSVERSIONINFOEXA info;
  if (!ReadVersion(info)) return false;
  win::SYSTEM_INFO system{};
  // The native call reports the machine's real architecture even to a 32-bit process on 64-bit
  // Windows.
  win::GetNativeSystemInfo(&system);
  if (info.dwPlatformId != win::VER_PLATFORM_WIN32_NT || info.dwMajorVersion <= 4) return false;

  const WORD arch = system.wProcessorArchitecture;
  const bool workstation = info.wProductType == win::VER_NT_WORKSTATION;
  const WORD suite = info.wSuiteMask;
  const std::string hostName = platform::CurrentOsRecord().hostName;
  std::string name;
  if (!hostName.empty()) {
    // A Linux host names itself; its kernel stands where the service pack would.
    name = hostName;
  } else {
    name = "Microsoft ";
    if (info.dwMajorVersion == 6) {
      // Client and server releases share the version numbers 6.0 and 6.1, so the product type has
      // to pick the name.
      if (info.dwMinorVersion == 0)
        name += workstation ? "Windows Vista" : "Windows Server 2008";
      else if (info.dwMinorVersion == 1)
        name += workstation ? "Windows 7" : "Windows Server 2008 R2";
    } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 2) {
      if (workstation) {
        if (arch == win::PROCESSOR_ARCHITECTURE_AMD64) name += "Windows XP Professional x64 Edition";
      } else if (arch == win::PROCESSOR_ARCHITECTURE_IA64) {
        // The suite mask can hold several bits at once, so the order of the tests decides:
        // datacenter comes before enterprise here and in the branches below.
        if (suite & win::VER_SUITE_DATACENTER)
          name += "Datacenter Edition for Itanium-based Systems";
        else if (suite & win::VER_SUITE_ENTERPRISE)
          name += "Enterprise Edition for Itanium-based Systems";
      } else if (arch == win::PROCESSOR_ARCHITECTURE_AMD64) {
        if (suite & win::VER_SUITE_DATACENTER)
          name += "Datacenter x64 Edition";
        else if (suite & win::VER_SUITE_ENTERPRISE)
          name += "Enterprise x64 Edition";
        else
          name += "Standard x64 Edition";
      } else {
        if (suite & win::VER_SUITE_COMPUTE_SERVER)
          name += "Compute Cluster Edition";
        else if (suite & win::VER_SUITE_DATACENTER)
          name += "Datacenter Edition";
        else if (suite & win::VER_SUITE_ENTERPRISE)
          name += "Enterprise Edition";
        else if (suite & win::VER_SUITE_BLADE)
          name += "Web Edition";
        else
          name += "Standard Edition";
      }
    } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1) {
      name += "Windows XP";
      name += (suite & win::VER_SUITE_PERSONAL) ? " Home Edition" : " Professional";
    } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) {
      name += "Windows 2000";
      if (workstation)
        name += " Professional";
      else if (suite & win::VER_SUITE_DATACENTER)
        name += " Datacenter Server";
      else if (suite & win::VER_SUITE_ENTERPRISE)
        name += " Advanced Server";
      else
        name += " Server";
    }
  }
  const std::string servicePack = hostName.empty() ? std::string(info.szCSDVersion)
                                                   : platform::CurrentOsRecord().hostKernel;
  // The blank is added only together with a text, so a system without a service pack gets no
  // double blank before the build.
  if (!servicePack.empty()) name += " " + servicePack;
  char build[32];
  std::snprintf(build, sizeof build, " (build %d)", static_cast<int>(info.dwBuildNumber));
  name += build;
  // Word size is named only from version 6 on, and other architectures get no suffix.
  if (info.dwMajorVersion >= 6) {
    if (arch == win::PROCESSOR_ARCHITECTURE_AMD64)
      name += ", 64-bit";
    else if (arch == win::PROCESSOR_ARCHITECTURE_INTEL)
      name += ", 32-bit";
  }
  // The text is built in a buffer of 256 characters.
  if (name.size() > 255) name.resize(255);
  // Assigned last, so a false return leaves the caller's text as it was.
  text = name;
  return true;
}

void GetSystemErrorText(DWORD code, std::string& text) {
  std::vector<char> buffer(4096);
  // System messages may contain inserts such as %1. No arguments are passed here, so the flag that
  // leaves inserts alone is required.
  DWORD n = win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0x400, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr);
  if (n > 0) {
    text.assign(buffer.data(), n);
    return;
  }
  char unknown[48];
  // The code is printed in hexadecimal: 42 gives "Unknown Error. [2a]".
  std::snprintf(unknown, sizeof unknown, "Unknown Error. [%x]", static_cast<unsigned>(code));
  text = unknown;
}

std::string GetSystemErrorText(DWORD code) {
  std::string text;
  GetSystemErrorText(code, text);
  return text;
}

// The format uses the FormatMessage syntax with numbered inserts (%1, %2), not printf's: a bare %1
// expects a string, and a number needs a form such as %1!d!.
bool FormatMessageText(std::string& text, const char* format, ...) {
  std::vector<char> buffer(64 * 1024);
  va_list args;
  va_start(args, format);
  DWORD n = win::FormatMessageA(win::FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &args);
  va_end(args);
  // A length of 0 alone is not taken as failure. Only together with a last error does it clear the
  // text and return false; otherwise an empty text counts as success.
  if (n == 0 && win::GetLastError() != win::ERROR_SUCCESS) {
    text.clear();
    return false;
  }
  text.assign(buffer.data(), n);
  return true;
}

bool FormatMessageTextW(std::u16string& text, const WCHAR* format, ...) {
  // FormatMessageW counts its buffer in characters, so the element count is passed, not the size
  // in bytes.
  std::vector<WCHAR> buffer(32 * 1024);
  va_list args;
  va_start(args, format);
  DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &args);
  va_end(args);
  if (n == 0 && win::GetLastError() != win::ERROR_SUCCESS) {
    text.clear();
    return false;
  }
  text.assign(buffer.data(), n);
  return true;
}

void ShowErrorMessage(DWORD code) {
  std::string text = GetSystemErrorText(code);
  win::MessageBoxA(nullptr, text.c_str(), "Error", win::MB_OK | win::MB_ICONINFORMATION);
}

// Call it directly after the failing call, because other system calls in between can replace the
// last error.
void ShowLastErrorMessage() { ShowErrorMessage(win::GetLastError()); }

// Looks up an installed component version only on Windows 95 and 98 (platform "Windows", up to
// 4.10). Every other system, and one whose version cannot be read, gives true without touching the
// registry.
bool IsInstalledVersionCurrent() {
  win::OSVERSIONINFOA version;
  if (!ReadPlainVersion(version)) return true;
  if (version.dwPlatformId != win::VER_PLATFORM_WIN32_WINDOWS || version.dwMajorVersion > 4 ||
      version.dwMinorVersion > 10)
    return true;
  // Windows 98 Second Edition says so with an "A" as the second character.
  if (version.dwMinorVersion == 10 && version.szCSDVersion[0] && version.szCSDVersion[1] == 'A') return true;
  RegKey key(win::HKEY_CLASSES_ROOT, "CLSID\\{bdc67890-4fc0-11d0-a805-00aa006d2ea4}\\InstalledVersion", false,
             win::KEY_READ);
  std::string installed;
  if (!key.QueryString("", &installed) || installed.empty()) return false;
  std::replace(installed.begin(), installed.end(), ',', '.');
  // The limit is 4.71.0.3328 in packed form (71 = 0x47, 3328 = 0xD00), and an equal version
  // passes.
  return ParseVersion(installed.c_str()) >= 0x0004004700000D00ull;
}
