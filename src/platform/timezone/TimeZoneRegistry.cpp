/*
 * Seeds the registry with the process's time zone when the TimeZoneInformation key cannot be
 * opened. EnsureTimeZoneRegistry takes the name from CurrentWindowsTimeZoneName, which asks ICU
 * and falls back to "UTC", and stores it first under the zone's own key and then under the
 * information key.
 */
#include "platform/timezone/TimeZoneRegistry.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <cstring>

#include "platform/registry/Registry.h"

namespace platform {

namespace {

constexpr const char kInformationKey[] = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
constexpr const char kZonesKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

std::string ToUtf8(const UChar* text, int32_t length) {
  char buffer[256];
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(buffer, sizeof(buffer), &written, text, length, &status);
  // ICU only warns when the text fills the buffer without room for a terminator, so a length of
  // exactly 256 is refused here too. The empty result makes the caller fall back to "UTC".
  if (U_FAILURE(status) || written >= static_cast<int32_t>(sizeof(buffer))) return {};
  return std::string(buffer, static_cast<size_t>(written));
}

void SetString(HKEY key, const char* name, const std::string& value) {
  // REG_SZ data includes the terminating NUL, so "UTC" is stored as 4 bytes.
  win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
}

}  // namespace

std::string CurrentWindowsTimeZoneName() {
  UChar zone[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t zoneLength = ucal_getDefaultTimeZone(zone, 128, &status);
  if (U_FAILURE(status)) return "UTC";
  UChar windowsName[128];
  // ICU functions do nothing when handed a failed status, so the second call starts from a fresh
  // one.
  status = U_ZERO_ERROR;
  int32_t nameLength = ucal_getWindowsTimeZoneID(zone, zoneLength, windowsName, 128, &status);
  // A zone without a Windows name comes back as length 0 with no error, hence the second test.
  if (U_FAILURE(status) || nameLength <= 0) return "UTC";
  std::string name = ToUtf8(windowsName, nameLength);
  return name.empty() ? "UTC" : name;
}

void EnsureTimeZoneRegistry() {
  HKEY existing = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kInformationKey, 0, win::KEY_READ, &existing) ==
      win::ERROR_SUCCESS) {
    win::RegCloseKey(existing);
    return;
  }
  const std::string name = CurrentWindowsTimeZoneName();
  HKEY zone = nullptr;
  std::string zonePath = std::string(kZonesKey) + "\\" + name;
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, zonePath.c_str(), 0, nullptr, 0,
                           win::KEY_ALL_ACCESS, nullptr, &zone, nullptr) == win::ERROR_SUCCESS) {
    SetString(zone, "Std", name);
    win::RegCloseKey(zone);
  }
  // Created after the zone's entry, because the presence of this key alone makes later calls
  // return early.
  HKEY information = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kInformationKey, 0, nullptr, 0,
                           win::KEY_ALL_ACCESS, nullptr, &information, nullptr) == win::ERROR_SUCCESS) {
    SetString(information, "TimeZoneKeyName", name);
    SetString(information, "StandardName", name);
    win::RegCloseKey(information);
  }
}

}  // namespace platform
