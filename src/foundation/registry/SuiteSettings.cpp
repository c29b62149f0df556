/*
 * Keeps named settings in the registry below HKEY_CURRENT_USER, in a suite-wide key and, once a
 * device is known, in a key for that device. One process-wide SuiteState holds both paths and the
 * PIN; the suite functions use the suite path directly, while the device functions ask
 * GetDeviceKeyPath which key applies. SetDevice or LoadDevice has to run before device settings
 * can leave the suite key. Device reads fall back to the suite key, so device writes and deletes
 * also remove the suite copy. The last few functions test or set switches in fixed keys.
 */
#include "foundation/registry/SuiteSettings.h"

#include <cstdio>
#include <cstring>

#include "foundation/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace {

// Counts the terminator, so the longest path accepted has 259 characters.
constexpr size_t kMaxPath = 260;
constexpr const char kDefaultSuiteKey[] = "Software\\Orvanta\\Driftwhale\\Synchronize";
constexpr const char* kOstKeys[] = {
    "Software\\Microsoft\\Office\\10.0\\Outlook\\OST",
    "Software\\Microsoft\\Office\\9.0\\Outlook\\OST",
    "Software\\Microsoft\\Office\\8.0\\Outlook\\OST",
};
constexpr REGSAM kDeleteAccess = 0x20006;  // KEY_WRITE

struct SuiteState {
  std::string suiteKey = kDefaultSuiteKey;
  DWORD pin = 0;
  DWORD type = 0;
  // Derived from suiteKey and pin by BuildDeviceKeyPath; it does not follow a change of either by
  // itself.
  std::string deviceKey;
};

SuiteState& State() {
  static SuiteState state;
  return state;
}

// The key a per-device setting lives in: the device key once a device with
// a PIN is set, else the suite key.
bool HaveDeviceKey() { return State().pin != 0 && !State().deviceKey.empty(); }

// A non-null number selects the DWORD query, and text is then ignored.
bool ReadFrom(const std::string& path, const char* name, std::string* text, DWORD* number) {
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, path.c_str(), false, win::KEY_READ)) return false;
  return number ? key.QueryDWORD(name, number) : key.QueryString(name, text);
}

void DeleteFromSuiteKey(const char* name) {
  RegKey suite;
  if (suite.Open(win::HKEY_CURRENT_USER, State().suiteKey.c_str(), false,
                 win::KEY_READ | win::KEY_WRITE))
    suite.DeleteValue(name);
}

bool ReadRestored(const std::string& path, bool create, DWORD* value) {
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, path.c_str(), create, win::KEY_READ)) return false;
  return key.QueryDWORD("Restored", value);
}

// Expects merged flags: the suite copy is deleted before the device key is written, so bits held
// only there must already be in flags.
bool StoreRestored(DWORD flags) {
  std::string path;
  bool device = GetDeviceKeyPath(&path);
  if (device) DeleteFromSuiteKey("Restored");
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, path.c_str(), true, win::KEY_READ | win::KEY_WRITE))
    return false;
  return key.SetDWORD("Restored", flags);
}

DWORD MergedRestoredFlags() {
  bool found = false;
  DWORD flags = ReadRestoredFlags(&found);
  // With nothing stored ReadRestoredFlags returns 0xFFFFFFFF, which would pass the bit 0 test
  // below and turn into 30.
  if (!found) flags = 0;
  // Bit 0 stands for bits 1 to 4 together and is spelled out as 30 (binary 11110), replacing the
  // whole value. One of them can then be cleared alone: a stored 1 and ClearRestoredFlags(2) give
  // 30 & ~2 = 28.
  if (flags & 1) flags = 30;
  return flags;
}

}  // namespace

const char* GetSuiteKeyPath() { return State().suiteKey.c_str(); }

// The device path stays as built until SetDevice, LoadDevice or BuildDeviceKeyPath runs again.
bool SetSuiteKeyPath(const char* path) {
  if (!path || std::strlen(path) >= kMaxPath) return false;
  State().suiteKey = path;
  return true;
}

void CopySuiteKeyPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const std::string& path = State().suiteKey;
  size_t n = std::min(path.size(), size - 1);
  std::memcpy(buffer, path.data(), n);
  buffer[n] = '\0';
}

// A missing value, another type or data longer than four bytes gives 0xFFFFFFFF. That can also be
// a stored value, so only found tells the two apart.
DWORD ReadSuiteDword(const char* name, int* found) {
  HKEY key = nullptr;
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  bool ok = win::RegOpenKeyExA(win::HKEY_CURRENT_USER, State().suiteKey.c_str(), 0,
                               win::KEY_QUERY_VALUE, &key) == win::ERROR_SUCCESS;
  if (ok) {
    ok = win::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                               &size) == win::ERROR_SUCCESS &&
         type == win::REG_DWORD;
    win::RegCloseKey(key);
  }
  if (found) *found = ok ? 1 : 0;
  return ok ? value : static_cast<DWORD>(-1);
}

// Writes report the write's own result, not only whether the key opened:
// a lost setting must not look saved.
int WriteSuiteDword(const char* name, DWORD value) {
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, State().suiteKey.c_str(), 0, nullptr, 0,
                           win::KEY_SET_VALUE, nullptr, &key, nullptr) != win::ERROR_SUCCESS)
    return 0;
  LONG rc = win::RegSetValueExA(key, name, 0, win::REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value), sizeof(value));
  win::RegCloseKey(key);
  return rc == win::ERROR_SUCCESS ? 1 : 0;
}

int ReadSuiteString(const char* name, char* buffer, DWORD bufferBytes, int* found) {
  HKEY key = nullptr;
  DWORD type = 0;
  DWORD size = bufferBytes;
  bool ok = buffer != nullptr &&
            win::RegOpenKeyExA(win::HKEY_CURRENT_USER, State().suiteKey.c_str(), 0,
                               win::KEY_QUERY_VALUE, &key) == win::ERROR_SUCCESS;
  if (ok) {
    ok = win::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &size) == win::ERROR_SUCCESS &&
         type == win::REG_SZ;
    win::RegCloseKey(key);
  }
  if (found) *found = ok ? 1 : 0;
  return ok ? 1 : -1;
}

int WriteSuiteString(const char* name, const char* text) {
  if (!text) return 0;
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, State().suiteKey.c_str(), 0, nullptr, 0,
                           win::KEY_SET_VALUE, nullptr, &key, nullptr) != win::ERROR_SUCCESS)
    return 0;
  // REG_SZ data includes its terminator, hence the + 1; an empty text is stored as one byte.
  LONG rc = win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const BYTE*>(text),
                                static_cast<DWORD>(std::strlen(text) + 1));
  win::RegCloseKey(key);
  return rc == win::ERROR_SUCCESS ? 1 : 0;
}

bool DeleteSuiteValue(const char* name) {
  RegKey key(win::HKEY_CURRENT_USER, State().suiteKey.c_str(), false, kDeleteAccess);
  return key.DeleteValue(name);
}

void SetDevice(DWORD pin, DWORD type) {
  State().pin = pin;
  State().type = type;
  WriteSuiteDword("Type", type);
  WriteSuiteDword("Address", pin);
  BuildDeviceKeyPath();
}

bool LoadDevice(char* pinText, size_t pinTextSize, DWORD* pin, DWORD* type) {
  int haveAddress = 0;
  int haveType = 0;
  DWORD address = ReadSuiteDword("Address", &haveAddress);
  DWORD deviceType = ReadSuiteDword("Type", &haveType);
  // Both values are needed; with one missing, the current device and its path stay as they were.
  if (!haveAddress || !haveType) return false;
  State().pin = address;
  State().type = deviceType;
  BuildDeviceKeyPath();
  if (pinText && pinTextSize > 0) {
    // PINs above 0x1FFFFFFF are shown in hex, the rest in decimal: 0x2100000A gives "2100000A" and
    // 12345 gives "12345". BuildDeviceKeyPath draws the same line, so this text matches the key's
    // name.
    if (address > 0x1FFFFFFF)
      std::snprintf(pinText, pinTextSize, "%X", address);
    else
      std::snprintf(pinText, pinTextSize, "%d", static_cast<int>(address));
  }
  if (pin) *pin = address;
  if (type) *type = deviceType;
  return true;
}

bool LoadDevice(std::string* pinText) {
  char buffer[16];
  if (!LoadDevice(buffer, sizeof(buffer), nullptr, nullptr)) return false;
  if (pinText) *pinText = buffer;
  return true;
}

bool LoadDevice(char* pinText, size_t pinTextSize) {
  return LoadDevice(pinText, pinTextSize, nullptr, nullptr);
}

DWORD GetDevicePin() { return State().pin; }

void BuildDeviceKeyPath() {
  std::string path = State().suiteKey;
  // Cuts from the first "Synchronize" onward, so PINData lands beside the suite key. A path
  // without that word is kept whole and PINData goes below it.
  if (size_t at = path.find("Synchronize"); at != std::string::npos) path.resize(at);
  if (!path.empty() && path.back() != '\\') path += '\\';
  char pin[16];
  if (State().pin > 0x1FFFFFFF)
    std::snprintf(pin, sizeof(pin), "%08X", State().pin);
  else
    std::snprintf(pin, sizeof(pin), "%u", State().pin);
  path += "PINData\\";
  path += pin;
  // An empty path makes HaveDeviceKey false, so device settings then use the suite key.
  if (path.size() >= kMaxPath) path.clear();
  State().deviceKey = path;
}

bool GetDeviceKeyPath(std::string* path) {
  if (HaveDeviceKey()) {
    if (path) *path = State().deviceKey;
    return true;
  }
  if (path) *path = State().suiteKey;
  return false;
}

bool ReadDeviceSetting(const char* name, std::string* text, DWORD* number) {
  if (!text && !number) return false;
  std::string deviceKey;
  if (GetDeviceKeyPath(&deviceKey) && ReadFrom(deviceKey, name, text, number)) return true;
  return ReadFrom(State().suiteKey, name, text, number);
}

bool WriteDeviceSetting(const char* name, const char* text, const DWORD* number) {
  if ((text == nullptr) == (number == nullptr)) return false;
  std::string path;
  if (GetDeviceKeyPath(&path)) DeleteFromSuiteKey(name);
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, path.c_str(), true, win::KEY_READ | win::KEY_WRITE))
    return false;
  return number ? key.SetDWORD(name, *number) : key.SetString(name, text);
}

bool DeleteDeviceSetting(const char* name) {
  if (!name) return false;
  std::string path;
  // Both copies have to go, or ReadDeviceSetting would fall back to the suite value and the
  // setting would seem to come back.
  if (GetDeviceKeyPath(&path)) DeleteFromSuiteKey(name);
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, path.c_str(), true, win::KEY_READ | win::KEY_WRITE))
    return false;
  return key.DeleteValue(name);
}

// Joins both keys with OR: 2 in the suite key and 8 in the device key give 10. With neither
// present all bits are set, so found must be checked before any bit is tested.
DWORD ReadRestoredFlags(bool* found) {
  DWORD result = static_cast<DWORD>(-1);
  bool any = false;
  DWORD value = 0;
  if (ReadRestored(State().suiteKey, true, &value)) {
    result = value;
    any = true;
  }
  std::string deviceKey;
  if (GetDeviceKeyPath(&deviceKey) && ReadRestored(deviceKey, false, &value)) {
    result = any ? (result | value) : value;
    any = true;
  }
  if (found) *found = any;
  return result;
}

bool SetRestoredFlags(DWORD bits) { return StoreRestored(MergedRestoredFlags() | bits); }

bool ClearRestoredFlags(DWORD bits) { return StoreRestored(MergedRestoredFlags() & ~bits); }

bool IsOstDisabled() {
  for (const char* path : kOstKeys) {
    RegKey key;
    if (!key.Open(win::HKEY_CURRENT_USER, path, false, win::KEY_QUERY_VALUE)) continue;
    DWORD value = 0;
    // The first key with a readable value decides, even if a later one differs.
    if (key.QueryDWORD("NoOST", &value)) return value == 3;
  }
  return false;
}

// Writes to all the version keys, creating absent ones, because IsOstDisabled stops at the first
// that answers.
bool DisableOst() {
  for (const char* path : kOstKeys) {
    RegKey key;
    if (key.Open(win::HKEY_CURRENT_USER, path, true, win::KEY_SET_VALUE)) key.SetDWORD("NoOST", 3);
  }
  return true;
}

bool IsAdminVorqAccessEnabled() {
  RegKey key(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager\\Settings", false,
             win::KEY_READ);
  bool enabled = false;
  return key.QueryBool("EnableAdminVorqAccess", &enabled) && enabled;
}

bool IsTunewickInstalled() {
  HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common\\Installations\\Tunewick",
                         0, win::KEY_QUERY_VALUE, &key) != win::ERROR_SUCCESS)
    return false;
  DWORD size = 0;
  // A null buffer asks for the size only. An empty string still takes one byte for its terminator,
  // so a size above 1 means some text is there; the path itself is not looked up.
  LONG rc = win::RegQueryValueExA(key, "ApplicationPath", nullptr, nullptr, nullptr, &size);
  win::RegCloseKey(key);
  return rc == win::ERROR_SUCCESS && size > 1;
}

// Also puts the suite path back to its default. Registry values are untouched, so LoadDevice can
// still find a device stored there.
void ResetSuiteSettings() { State() = SuiteState{}; }
