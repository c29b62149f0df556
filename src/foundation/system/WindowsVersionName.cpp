/*
 * Builds the one-line name of the running system and lists the machine's OLE DB providers; the two
 * jobs share no state. For the name, the plain version record selects a product, NtEdition asks
 * for the extended record to add the edition, and the service pack and word size follow. A Linux
 * host and the Windows 95 family leave early with shorter forms. For the providers, COM must be
 * initialised before the enumerator is created, and each failure handled here goes through Report
 * and yields an empty list.
 */
#include "foundation/system/WindowsVersionName.h"

#include <cstring>
#include <exception>

#include "foundation/threads/ComInitializer.h"
#include "foundation/diagnostics/DebugLogArgumentCheck.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/oledb/SourcesEnumerator.h"
#include "platform/system/OsRecord.h"

namespace {

// Each char becomes one unit, which is right for ASCII only; names with a registered sign take the
// loop in GetWindowsVersionName instead.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Returns the lowest non-zero digit found anywhere in the text: "Service Pack 3" gives 3, an empty
// text gives 0.
int ServicePackNumber(const char* service) {
  for (char digit = '1'; digit <= '9'; ++digit)
    if (std::strchr(service, digit)) return digit - '0';
  return 0;
}

std::string NtEdition(const win::OSVERSIONINFOA& version) {
  win::OSVERSIONINFOEXA extended{};
  // The size field tells GetVersionExA which record it is to fill, so it must be set before the
  // call.
  extended.dwOSVersionInfoSize = sizeof(extended);
  if (!win::GetVersionExA(&extended)) return {};
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  std::string edition;
  if (extended.wProductType == win::VER_NT_WORKSTATION) {
    if (major == 5 && minor == 1)
      edition = (extended.wSuiteMask & win::VER_SUITE_PERSONAL) ? " Home Edition" : " Professional";
    else if (major == 5 && minor == 0)
      edition = " Professional";
    else if (major == 4)
      edition = " Workstation";
  } else if (extended.wProductType == win::VER_NT_SERVER ||
             extended.wProductType == win::VER_NT_DOMAIN_CONTROLLER) {
    // The suite bits add up in this fixed order, so a server with the enterprise and 0x10 bits
    // becomes " Advanced Terminal Server".
    if (major == 5) {
      if (extended.wSuiteMask & win::VER_SUITE_ENTERPRISE) edition += " Advanced";
      if (extended.wSuiteMask & win::VER_SUITE_DATACENTER) edition += " DataCenter";
      if (extended.wSuiteMask & 0x10) edition += " Terminal";
      if (extended.wSuiteMask & 0x4) edition += " BackOffice";
      edition += " Server";
    } else if (major == 4 && minor == 0) {
      edition += " Server";
    }
    if (extended.wProductType == win::VER_NT_DOMAIN_CONTROLLER) edition += " Domain Controller";
  }
  return edition;
}

std::u16string WordSize() {
  // Starts as FALSE, so a failed query reads as x86.
  BOOL wow64 = FALSE;
  win::IsWow64Process(&wow64);
  return wow64 ? u" x64" : u" x86";
}

void Report(fts::ReportCallback report, const WCHAR* format, HRESULT code) {
  if (!report) return;
  WCHAR message[2048] = {};
  // The code prints as a signed decimal: 0x800401F0 appears as -2147221008.
  SafeFormatW(message, 2048, format, static_cast<int>(code));
  report(4, 0, 0, 0, message, "provider_list", __LINE__, nullptr);
}

}  // namespace

std::u16string GetWindowsVersionName() {
  win::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!win::GetVersionExA(&version)) return {};

  const platform::OsRecord record = platform::CurrentOsRecord();
  if (!record.hostName.empty()) {
    // A Linux host: its own name in the shape of the Windows line.
    std::string name = record.hostName;
    if (!record.hostKernel.empty()) name += " " + record.hostKernel;
    return Widen(name) + WordSize();
  }

  const std::string service = version.szCSDVersion;
  std::string name = "Unknown";
  if (version.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS) {
    if (version.dwMinorVersion == 0) name = "Windows 95";
    else if (version.dwMinorVersion == 10) name = "Windows 98";
    else if (version.dwMinorVersion == 90) name = "Windows ME";
    // This family returns without an edition or a word size.
    return Widen(name + service);
  }

  const int servicePack = ServicePackNumber(version.szCSDVersion);
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  if (major == 4 && minor == 0) name = "Windows NT 4.0";
  else if (major >= 5 && minor == 0) name = "Microsoft\u00AE Windows\u00AE 2000";
  else if (major >= 5 && minor == 1) name = "Windows XP";
  else if (major >= 5 && minor == 2) name = "Microsoft\u00AE Windows\u00AE 2003";
  // NT 4.0 answers the extended query only from Service Pack 6 on, so older ones keep the bare
  // product name.
  if (major >= 5 || servicePack >= 6) name += NtEdition(version);
  if (servicePack > 0) name += " " + service;

  // The names are ASCII but for the registered signs, which UTF-8 carries.
  std::u16string wide;
  for (size_t i = 0; i < name.size(); ++i) {
    // In UTF-8 the lead byte 0xC2 stands before U+0080 to U+00BF, and the second byte equals the
    // code point: C2 AE becomes the single unit 0x00AE.
    if (static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size()) {
      wide += static_cast<char16_t>(static_cast<unsigned char>(name[++i]));
    } else {
      wide += static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    }
  }
  return wide + WordSize();
}

std::vector<std::u16string> provider_list(fts::ReportCallback report) {
  std::vector<std::u16string> providers;
  // Declared outside the try block so that the handlers can report the last status.
  HRESULT last = 0;
  try {
    ComInitializer com(win::COINIT_MULTITHREADED);
    IUnknown* enumerator = nullptr;
    last = win::CoCreateInstance(platform::CLSID_OLEDB_ENUMERATOR, nullptr, win::CLSCTX_INPROC_SERVER,
                                 platform::IID_ISourcesEnumerator, reinterpret_cast<void**>(&enumerator));
    if (last == win::CO_E_NOTINITIALIZED) {
      Report(report, u"CoInitialize has not been called. [%d]", last);
      return {};
    }
    if (last != 0 || !enumerator) {
      Report(report, u"An error occurred during enumerating OLE DB providers. [%d]", last);
      return {};
    }
    // Declared after com, so it is destroyed first, while com still exists.
    win::ComPtr<platform::ISourcesEnumerator> sources =
        win::ComPtr<platform::ISourcesEnumerator>::Adopt(static_cast<platform::ISourcesEnumerator*>(enumerator));
    for (;;) {
      BSTR name = nullptr;
      HRESULT row = sources->NextSourceName(&name);
      // The first status other than S_OK ends the list; the names read until then are kept.
      if (row != win::S_OK) break;
      if (name) providers.emplace_back(name);
      win::SysFreeString(name);
    }
  } catch (const init_exception&) {
    Report(report,
           u"An error occurred during enumerating OLE DB providers - failure during COM initialization. [%d]",
           last);
    return {};
  } catch (...) {
    Report(report, u"Cannot get list of OLE DB providers [%d]", last);
    return {};
  }
  return providers;
}
