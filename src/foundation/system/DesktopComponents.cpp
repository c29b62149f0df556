/*
 * Finds the files of installed desktop components and reads their versions. A component type first
 * becomes a raw path from the registry or the Windows folder, then ComponentPath applies the
 * per-type rules and resolves it to the names stored on disk, and finally the version is read from
 * the file's version block or, for the vendor file, from an XML attribute. Class ids and one
 * library name come from settings shared under a mutex. The remaining functions are separate
 * probes of the registry, the disk, a URL or a string table, mostly built on the same small
 * helpers.
 */
#include "foundation/system/DesktopComponents.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/encoding/CodePageText.h"
#include "foundation/text/NarrowToWide.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/WideToNarrow.h"
#include "foundation/system/WindowsEnvironment.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/http/Internet.h"
#include "platform/module/Module.h"
#include "platform/msxml/MsXml.h"
#include "platform/registry/Registry.h"
#include "platform/resource/StringTable.h"
#include "platform/version/VersionInfo.h"

namespace {

constexpr REGSAM kRead = 0x20019;
constexpr const char* kSorvaneKey = "Software\\Orvanta\\Sorvane";
constexpr const char* kTunecrateKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tunecrate9.exe";

// Held by both the getter and the setter of g_settings; the lookups below reach the settings
// through the getter.
std::mutex g_settingsLock;
DesktopComponentSettings g_settings;

// Opens the key for reading and copies the value out only on success, so *out keeps its old
// content when the key or the value is missing.
bool ReadString(HKEY root, const std::string& key, const char* value, std::string* out) {
  RegKey regKey(root, key.c_str(), false, kRead);
  std::string text;
  if (!regKey.Handle() || !regKey.QueryString(value, &text)) return false;
  *out = text;
  return true;
}

std::u16string ToWide(const std::string& text) {
  NarrowToWide wide(text.c_str(), false);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

std::string ToNarrow(const std::u16string& text) {
  WideToNarrow narrow(text.c_str(), false);
  return narrow.Text() ? std::string(narrow.Text()) : std::string();
}

std::string FolderOf(const std::string& path) {
  std::string folder;
  SplitPath(path.c_str(), &folder, nullptr);
  return folder;
}

// Looks up the server registered for a COM class. An empty value counts as missing. The text is
// returned as stored, so it may still carry quotes, which callers strip before they split the
// path.
bool LocalServerPath(const std::string& classId, std::string* out) {
  std::string value;
  if (!ReadString(win::HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\LocalServer32", "", &value) || value.empty())
    return false;
  *out = value;
  return true;
}

bool WindowsFolder(std::string* out) {
  std::string folder;
  GetShellFolderPath(win::CSIDL_WINDOWS, &folder);
  if (folder.empty()) return false;
  *out = folder;
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Maps the path to its native form before the stat. Folders count as well as files, since only the
// success of the call matters.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(platform::NativePath(path).c_str(), &st) == 0;
}

// The name of an entry of a folder as it is stored: the exact name when
// there is one, else the first that differs only in letter case.
bool StoredName(const std::string& folder, const std::string& name, std::string* stored) {
  // An empty folder stands for the current one, which is how ResolveLongPath asks about a bare
  // file name.
  std::string native = platform::ResolvePath(folder.empty() ? "." : folder);
  struct stat st {};
  // Trying the exact name first spares the folder scan and makes it win over another entry that
  // differs only in case.
  if (stat((native + "/" + name).c_str(), &st) == 0) {
    *stored = name;
    return true;
  }
  DIR* dir = opendir(native.c_str());
  if (!dir) return false;
  bool found = false;
  // With several entries that differ only in case, the first one readdir returns is taken, and
  // that order is up to the file system.
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      *stored = entry->d_name;
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Finds the path of a component; false when a key, value or folder is
// missing. The resolution and redirection rules are applied by the caller.
bool ComponentSourcePath(unsigned type, std::string* path) {
  DesktopComponentSettings settings = GetDesktopComponentSettings();
  std::string value;
  switch (type) {
    case kDeviceManagerServer:
      return LocalServerPath(settings.deviceManagerClassId, path);
    case kUsbManagerServer:
      return LocalServerPath(settings.usbManagerClassId, path);
    case kSerialProgrammerLibrary:
    case kLoaderProgram:
    case kVendorFile: {
      if (!ReadString(win::HKEY_LOCAL_MACHINE, kSorvaneKey, "Path", &value)) return false;
      // The three types share one install folder and differ only in the file name joined to it.
      const char* file = type == kSerialProgrammerLibrary ? "flintmark.dll" : type == kLoaderProgram ? "Loader.exe" : "Vendor.xml";
      *path = PathJoin(value, file);
      return true;
    }
    case kSerialDriver:
    case kUsbDriver: {
      std::string windows;
      if (!WindowsFolder(&windows)) return false;
      // On a 64-bit system a 32-bit process needs the 64-bit driver, which has its own file name.
      const char* driver = type == kSerialDriver ? (IsWow64() ? "QorSerial_AMD64.sys" : "QorSerial.sys")
                                                 : (IsWow64() ? "QorUsb_AMD64.sys" : "QorUsb.sys");
      *path = PathJoin(PathJoin(PathJoin(windows, "system32"), "drivers"), driver);
      return true;
    }
    // Both types start from the same program path; ComponentPath later swaps in the library beside
    // it for kMailConnectorLibrary.
    case kDesktopManagerProgram:
    case kMailConnectorLibrary:
      if (!ReadString(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Manager", "ImagePath", &value))
        return false;
      *path = value;
      return true;
    // Gives the server program, not the library itself; ComponentPath replaces the file name once
    // the quotes are off.
    case kSerialChannelLibrary:
      if (!LocalServerPath(settings.deviceManagerClassId, &value)) return false;
      *path = value;
      return true;
    case kRedirectorProgram:
      if (!ReadString(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Redirector", "ImagePath", &value))
        return false;
      *path = value;
      return true;
    // The library lies beside the install folder, not in it. Trailing separators go first so that
    // FolderOf drops the last folder name: "C:\A\B\" becomes "C:\A\B", whose folder is "C:\A".
    case kHandheldCommLibrary: {
      if (!ReadString(win::HKEY_LOCAL_MACHINE, kSorvaneKey, "Path", &value)) return false;
      while (!value.empty() && IsSeparator(value.back())) value.pop_back();
      *path = PathJoin(FolderOf(value), settings.handheldCommLibrary);
      return true;
    }
    case kMediaManagerProgram:
      if (!ReadString(win::HKEY_LOCAL_MACHINE, kTunecrateKey, "EXEPath", &value)) return false;
      *path = PathJoin(value, "Tunecrate9.exe");
      return true;
    // An unknown type is no failure here: it gives an empty path and true, and the public lookups
    // then report the default version.
    default:
      path->clear();
      return true;
  }
}

// Step 2 of the lookup: the long form of the component's file.
bool ResolveComponentPath(unsigned type, const std::string& source, std::string* resolved) {
  // Windows redirects system32 to the 32-bit folder for a 32-bit process, so the drivers would not
  // be found there unless redirection is off during the lookup.
  bool redirect = (type == kSerialDriver || type == kUsbDriver) && IsWow64();
  void* saved = nullptr;
  if (redirect) DisableFsRedirection(&saved);
  bool ok = ResolveLongPath(source.c_str(), resolved);
  // Redirection must be restored before any return, because the setting belongs to the thread and
  // would affect its later file access.
  if (redirect) RevertFsRedirection(saved);
  if (ok) return true;
  // A USB driver missing from the drivers folder is looked for once more beside the USB manager's
  // server program. The other types have no second place.
  if (type == kUsbDriver) {
    std::string server;
    if (!LocalServerPath(GetDesktopComponentSettings().usbManagerClassId, &server)) return false;
    // The server's value as read: quotes are part of it until resolution.
    std::string unquoted = server;
    if (!unquoted.empty() && unquoted.front() == '"') unquoted.erase(0, 1);
    if (!unquoted.empty() && unquoted.back() == '"') unquoted.pop_back();
    std::string fallback = PathJoin(FolderOf(unquoted), IsWow64() ? "QorUsb_AMD64.sys" : "QorUsb.sys");
    return ResolveLongPath(fallback.c_str(), resolved);
  }
  return false;
}

// The path to read the version of, or false to end the lookup with the
// record untouched.
bool ComponentPath(unsigned type, std::string* path) {
  std::string source;
  if (!ComponentSourcePath(type, &source)) return false;
  // Types above kVendorFile end here with an empty path and true, so the public functions fill in
  // the default version instead of leaving the record untouched.
  if (type > kVendorFile) {
    path->clear();
    return true;
  }
  if (type == kMailConnectorLibrary) {
    // Only the program is resolved; the library beside it is taken as is.
    std::string program;
    if (!ResolveLongPath(source.c_str(), &program)) return false;
    *path = PathJoin(FolderOf(program), "Postwick.dll");
    return true;
  }
  // The source is the server program, perhaps in quotes. They are removed before the split, as an
  // opening quote would otherwise stay in the folder part: "C:\A\srv.exe" in quotes leads to
  // C:\A\qor_serial.dll.
  if (type == kSerialChannelLibrary) {
    std::string server = source;
    if (!server.empty() && server.front() == '"') server.erase(0, 1);
    if (!server.empty() && server.back() == '"') server.pop_back();
    source = PathJoin(FolderOf(server), "qor_serial.dll");
  }
  return ResolveComponentPath(type, source, path);
}

bool ReadVendorVersion(const std::string& path, std::string* version) {
  return ReadXmlAttributeA(path.c_str(), "vendorsrc", "version", version);
}

}  // namespace

const DesktopComponentSettings& GetDesktopComponentSettings() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_settings;
}

void SetDesktopComponentSettings(const DesktopComponentSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_settings = settings;
}

// Rebuilds the path one component at a time, replacing each by the name stored on disk, and fails
// at the first one that has no match. One leading and one trailing quote are dropped. *out is
// cleared at the start and set only on full success, so a failed call leaves it empty.
bool ResolveLongPath(const char* path, std::string* out) {
  out->clear();
  if (!path || !*path) return false;
  std::string text = path;
  if (text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  if (text.empty()) return false;
  // One backslash anywhere makes the whole result use backslashes; both kinds are accepted as
  // input.
  char separator = text.find('\\') != std::string::npos ? '\\' : '/';
  size_t first = text.find_first_of("\\/");
  std::string result = first == std::string::npos ? text : text.substr(0, first);
  // A bare name has no folder to walk and is looked up in the current one.
  if (first == std::string::npos) {
    if (!Exists(result)) return false;
    std::string stored;
    if (!StoredName("", result, &stored)) return false;
    *out = stored;
    return true;
  }
  // The part before the first separator, such as a drive "C:", is kept as given. For
  // "C:\WINDOWS\x.sys" the result starts as "C:", then gains "\Windows" and "\x.sys" as stored.
  size_t at = first + 1;
  // A trailing separator leaves at equal to the size, which yields one empty component that is
  // skipped, as doubled separators are.
  while (at <= text.size()) {
    size_t next = text.find_first_of("\\/", at);
    if (next == std::string::npos) next = text.size();
    std::string component = text.substr(at, next - at);
    at = next + 1;
    if (component.empty()) continue;
    std::string stored;
    // The result is empty only for a path that begins with a separator; the lookup then starts at
    // the root.
    std::string folder = result.empty() ? std::string(1, separator) : result;
    if (!StoredName(folder, component, &stored)) return false;
    if (result.empty() || !IsSeparator(result.back())) result += separator;
    result += stored;
  }
  if (!Exists(result)) return false;
  *out = result;
  return true;
}

// Goes through the narrow form and back, so the result is limited to characters the code page
// conversion can carry.
bool ResolveLongPathW(const WCHAR* path, std::u16string* out) {
  out->clear();
  if (!path) return false;
  std::string narrow;
  if (!ResolveLongPath(ToNarrow(path).c_str(), &narrow)) return false;
  *out = ToWide(narrow);
  return true;
}

// The record is cleared first and the path is set before the version is read, so after a failure
// it holds the path with no version. Callers that want a default must fill it in afterwards.
bool ReadComponentVersionW(const WCHAR* path, DesktopComponentInfoW* info) {
  info->Clear();
  if (!path) return false;
  info->path = path;
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool debug = false;
  if (!GetFileVersionW(path, &major, &minor, &build, &revision, &debug)) return false;
  std::u16string text;
  if (!FormatMessageTextW(text, u"%1!hu!.%2!hu!.%3!hu!.%4!hu!", major, minor, build, revision)) return false;
  if (debug) text += u" (debug)";
  info->version = text;
  info->debug = debug;
  return true;
}

bool ReadComponentVersion(const char* path, DesktopComponentInfo* info) {
  *info = DesktopComponentInfo{};
  if (!path) return false;
  info->path = path;
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool debug = false;
  if (!GetFileVersion(path, &major, &minor, &build, &revision, &debug)) return false;
  std::string text;
  // Here the debug mark is insert 1 and the numbers are inserts 2 to 5, so the argument order
  // differs from the text order and from the wide function.
  if (!FormatMessageText(text, "%2!hu!.%3!hu!.%4!hu!.%5!hu! %1!s!", debug ? "(debug)" : "", major, minor, build,
                         revision))
    return false;
  info->version = text;
  info->debug = debug;
  return true;
}

// False has two meanings. When no path can be found the record is left untouched; when a path was
// found but no version could be read, the record gets the path and the default version.
bool GetDesktopComponentInfoW(unsigned type, DesktopComponentInfoW* info, const WCHAR* defaultVersion) {
  std::string path;
  if (!ComponentPath(type, &path)) return false;
  // The vendor file has no version block. Only the version field is set for it, and a failed read
  // does not fall back to defaultVersion.
  if (type == kVendorFile) {
    std::string version;
    if (!ReadVendorVersion(path, &version)) return false;
    info->version = ToWide(version);
    return true;
  }
  void* saved = nullptr;
  bool redirect = IsWow64();
  // The path was resolved with redirection off only for drivers, but the version is read with it
  // off for every type. It is restored before the result is looked at, so both outcomes leave the
  // thread as it was.
  if (redirect) DisableFsRedirection(&saved);
  bool ok = !path.empty() && ReadComponentVersionW(ToWide(path).c_str(), info);
  if (redirect) RevertFsRedirection(saved);
  if (ok) return true;
  // The failed read may have cleared the record, so all three fields are written again.
  info->path = ToWide(path);
  info->version = defaultVersion ? defaultVersion : u"";
  info->debug = false;
  return false;
}

// Follows the same steps and the same two kinds of false as the wide function, with narrow text
// throughout.
bool GetDesktopComponentInfo(unsigned type, DesktopComponentInfo* info, const char* defaultVersion) {
  std::string path;
  if (!ComponentPath(type, &path)) return false;
  if (type == kVendorFile) return ReadVendorVersion(path, &info->version);
  void* saved = nullptr;
  bool redirect = IsWow64();
  if (redirect) DisableFsRedirection(&saved);
  bool ok = !path.empty() && ReadComponentVersion(path.c_str(), info);
  if (redirect) RevertFsRedirection(saved);
  if (ok) return true;
  info->path = path;
  info->version = defaultVersion ? defaultVersion : "";
  info->debug = false;
  return false;
}

// Builds the library's path in a fixed buffer and adds a separator only when the folder lacks one.
bool HasNotesClientLibrary(const char* folder) {
  if (!folder) return false;
  char path[260];
  size_t length = std::strlen(folder);
  bool hasSeparator = length > 0 && IsSeparator(folder[length - 1]);
  int n = std::snprintf(path, sizeof path, "%s%s%s", folder, hasSeparator ? "" : "\\", "nnotes.dll");
  // snprintf returns the length the full text needs, so a result of 260 or more means the path was
  // cut; testing a cut path could find the wrong file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  return Exists(path);
}

// Tries the user's own setting first, then the machine's installed versions from newest to oldest.
// The flag may be null and is written only on success. After a false return the buffer may hold
// the last folder tried.
bool FindNotesClientPath(char* buffer, size_t size, bool* fromDesktopSetting) {
  if (!buffer || size == 0) return false;
  auto store = [&](const std::string& text) {
    std::snprintf(buffer, size, "%s", text.c_str());
  };
  std::string value;
  if (ReadString(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager", "NotesClientPath", &value)) {
    store(value);
    // The test reads the buffer, not the registry value, so a folder cut to fit the caller's size
    // is accepted only if the library exists under the cut path.
    if (HasNotesClientLibrary(buffer)) {
      if (fromDesktopSetting) *fromDesktopSetting = true;
      return true;
    }
  }
  for (const char* version : {"8.0", "7.0", "6.0", "5.0", "4.0"}) {
    if (!ReadString(win::HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Lotus\\Notes\\") + version, "Path", &value))
      continue;
    store(value);
    if (HasNotesClientLibrary(buffer)) {
      if (fromDesktopSetting) *fromDesktopSetting = false;
      return true;
    }
  }
  return false;
}

// Judges a library by the names in its version block, not by its file name. A file with no version
// block is refused.
bool IsNotesConnectorLibrary(const char* path) {
  if (!path) return false;
  DWORD handle = 0;
  DWORD size = win::GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!win::GetFileVersionInfoA(path, handle, size, block.data())) return false;
  void* translations = nullptr;
  UINT length = 0;
  // With no translation table there is no way to form the name queries, and the file is accepted.
  if (!win::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translations, &length) || !translations)
    return true;
  const struct {
    const char* name;
    const char* expected;
  } names[] = {{"InternalName", "PostwickNotes"}, {"OriginalFilename", "PostwickNotes.dll"}};
  for (const auto& name : names) {
    // Each table entry takes 4 bytes, a language word and a code page word. The bound skips an
    // incomplete last entry: a length of 8 gives offsets 0 and 4.
    for (UINT i = 0; i + 4 <= length; i += 4) {
      WORD pair[2];
      std::memcpy(pair, static_cast<const BYTE*>(translations) + i, sizeof pair);
      char query[128];
      // The words form the block's name as eight hex digits, so 0x0409 and 0x04b0 ask for
      // \StringFileInfo\040904b0\InternalName.
      std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], name.name);
      void* found = nullptr;
      UINT foundLength = 0;
      // A language that lacks the name is passed over, while a single name that is present and
      // differs rejects the file at once.
      if (!win::VerQueryValueA(block.data(), query, &found, &foundLength) || !found) continue;
      // Compared over the found value's own length, so a leading part of
      // the expected name passes.
      const char* text = static_cast<const char*>(found);
      size_t n = std::strlen(text);
      if (strncasecmp(text, name.expected, n) != 0 || n > std::strlen(name.expected)) return false;
    }
  }
  return true;
}

// Reads into a local first, so *value keeps the caller's default when the key or value is missing.
bool GetDeviceManagerDword(const char* name, DWORD* value) {
  RegKey key(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Device Manager", false, kRead);
  DWORD read = 0;
  if (!key.Handle() || !key.QueryDWORD(name, &read)) return false;
  *value = read;
  return true;
}

// Works like GetDeviceManagerDword, but on a machine-wide key instead of one of the current user.
bool GetDesktopInstallDword(const char* name, DWORD* value) {
  RegKey key(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvanta\\Common\\Installations\\Desktop", false, kRead);
  DWORD read = 0;
  if (!key.Handle() || !key.QueryDWORD(name, &read)) return false;
  *value = read;
  return true;
}

// Takes a value name with optional subkeys in front and splits at the last backslash: "A\B\C"
// reads value C of subkey A\B, and plain "C" reads it from the base key.
bool ReadDesktopSetting(const char* valuePath, std::string* value) {
  if (!valuePath) return false;
  std::string text = valuePath;
  std::string key = "Software\\Orvanta\\Driftwhale";
  std::string name = text;
  size_t cut = text.rfind('\\');
  if (cut != std::string::npos) {
    key += "\\" + text.substr(0, cut);
    name = text.substr(cut + 1);
  }
  return ReadString(win::HKEY_CURRENT_USER, key, name.c_str(), value);
}

// A registered path alone is not enough: the program must also exist on disk, so a stale key left
// behind gives false.
bool IsTunecrateInstalled() {
  std::string value;
  if (!ReadString(win::HKEY_LOCAL_MACHINE, kTunecrateKey, "", &value) || value.empty()) return false;
  // Keeps the path within 259 characters, which with a terminator is the classic Windows path
  // limit of 260.
  if (value.size() >= 260) value.resize(259);
  return Exists(value);
}

// Joins a fixed prefix, the model name if one is registered for the device's hardware id, and the
// key in parentheses. A missing key or model only leaves out the model, so some name is always
// returned.
std::string GetDeviceDisplayName(const char* deviceKey) {
  std::string name = "Driftwhale ";
  std::string key = deviceKey ? deviceKey : "";
  RegKey device(win::HKEY_CURRENT_USER, ("Software\\Orvanta\\Device Manager\\Device Settings\\" + key).c_str(), false,
                kRead);
  DWORD hardwareId = 0;
  if (device.Handle() && device.QueryDWORD("HardwareID", &hardwareId)) {
    char id[16];
    // The model table is keyed by the id as text of fixed width: 0x1234 is looked up as
    // "0x00001234", ten characters that fit the buffer with their terminator.
    std::snprintf(id, sizeof id, "0x%08X", hardwareId);
    std::string model;
    if (ReadString(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Loader\\DeviceModels", id, &model))
      name += model;
  }
  return name + " (" + key + ")";
}

// Sends a GET and counts only status 200 as reachable. The call blocks, and may show a dialog over
// ownerWindow when a proxy asks for credentials.
bool IsUrlReachable(const char* url, void* ownerWindow) {
  platform::UrlParts parts;
  if (!platform::CrackUrl(url, parts)) return false;
  HINTERNET session = win::InternetOpenA("Trevalux", win::INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET connection = session ? win::InternetConnectA(session, parts.host.c_str(), parts.port, nullptr, nullptr,
                                                         win::INTERNET_SERVICE_HTTP, 0, 0)
                                 : nullptr;
  // The connection is kept open because some proxy logins run over several requests on one
  // connection. Port 443 selects the secure flag.
  DWORD flags = win::INTERNET_FLAG_KEEP_CONNECTION | (parts.port == 443 ? win::INTERNET_FLAG_SECURE : 0);
  std::string object = parts.path + parts.extra;
  HINTERNET request =
      connection ? win::HttpOpenRequestA(connection, "GET", object.c_str(), nullptr, "", nullptr, flags, 0) : nullptr;
  bool reachable = false;
  // A null request, left by any earlier failure, skips the loop. Otherwise the same handle is sent
  // again for as long as the dialog asks for a retry, so the entered credentials apply.
  while (request && win::HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!win::HttpQueryInfoA(request, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status, &length,
                             nullptr))
      break;
    if (status == win::HTTP_STATUS_OK) {
      reachable = true;
      break;
    }
    if (status != win::HTTP_STATUS_PROXY_AUTH_REQ ||
        win::InternetErrorDlg(ownerWindow, request, 0, 0, nullptr) != win::ERROR_INTERNET_FORCE_RETRY)
      break;
  }
  // Handles are closed from child to parent, and those never opened are null and skipped.
  for (HINTERNET handle : {request, connection, session}) {
    if (handle) win::InternetCloseHandle(handle);
  }
  return reachable;
}

// Loads the document through COM and takes the attribute from the first element of that name;
// later ones are not looked at. *text is written only on success.
bool ReadXmlAttribute(const WCHAR* path, const WCHAR* element, const WCHAR* attribute, std::u16string* text) {
  if (!path || !element || !attribute || !text) return false;
  win::ComPtr<IXMLDOMDocument> document;
  if (win::CoCreateInstance(win::CLSID_DOMDocument30, nullptr, win::CLSCTX_INPROC_SERVER | win::CLSCTX_LOCAL_SERVER,
                            win::IID_IXMLDOMDocument, reinterpret_cast<void**>(document.Receive())) < 0 ||
      !document)
    return false;
  VARIANT source;
  win::VariantInit(&source);
  source.vt = win::VT_BSTR;
  source.bstrVal = win::SysAllocString(path);
  VARIANT_BOOL loaded = 0;
  HRESULT hr = document->load(source, &loaded);
  // Clearing the variant also frees the path string it holds, so it comes before the result is
  // tested and covers failure too.
  win::VariantClear(&source);
  // A file that is missing or badly formed can give a success code with loaded still false, so
  // both are checked.
  if (hr < 0 || !loaded) return false;

  BSTR name = win::SysAllocString(element);
  win::ComPtr<IXMLDOMNodeList> list;
  hr = document->getElementsByTagName(name, list.Receive());
  win::SysFreeString(name);
  win::ComPtr<IXMLDOMNode> node;
  if (hr < 0 || !list || list->get_item(0, node.Receive()) < 0 || !node) return false;
  win::ComPtr<IXMLDOMNamedNodeMap> attributes;
  if (node->get_attributes(attributes.Receive()) < 0 || !attributes) return false;
  BSTR attributeName = win::SysAllocString(attribute);
  win::ComPtr<IXMLDOMNode> item;
  hr = attributes->getNamedItem(attributeName, item.Receive());
  win::SysFreeString(attributeName);
  // A missing attribute is reported by a null item with a non-negative code, so the code alone
  // would not show it.
  if (hr < 0 || !item) return false;
  BSTR value = nullptr;
  if (item->get_text(&value) < 0) return false;
  *text = value ? std::u16string(value) : std::u16string();
  // get_text hands over ownership of the string, which is freed after the copy above;
  // SysFreeString accepts null.
  win::SysFreeString(value);
  return true;
}

// Converts the arguments to wide text, calls the wide reader and converts the answer back. A
// failed conversion counts as a failed read and leaves *text alone.
bool ReadXmlAttributeA(const char* path, const char* element, const char* attribute, std::string* text) {
  if (!path || !element || !attribute || !text) return false;
  std::u16string wide;
  if (!ReadXmlAttribute(ToWide(path).c_str(), ToWide(element).c_str(), ToWide(attribute).c_str(), &wide))
    return false;
  std::string narrow;
  if (!WStringToMultiByte(wide.c_str(), static_cast<int>(wide.size()), &narrow, 0, nullptr)) return false;
  *text = narrow;
  return true;
}

// Loads from the given module, else from product.dll if it is already loaded, else from the
// running program. A missing string gives empty text, and one longer than the buffer is cut to
// 4095 characters.
std::string LoadProductDllString(UINT id, void* module) {
  HMODULE from = module;
  if (!from) from = win::GetModuleHandleA("product.dll");
  if (!from) from = win::GetModuleHandleA(nullptr);
  std::vector<char> buffer(4096, '\0');
  if (win::LoadStringA(from, id, buffer.data(), static_cast<int>(buffer.size())) <= 0) return std::string();
  return std::string(buffer.data());
}
