/*
 * Opens one registry key at a time and reads, writes, lists, moves and deletes what is in it. An
 * object holds a root, a path and at most one open handle; the path outlives Close(), so the same
 * key can be opened again. Narrow and UTF-16 methods largely meet in shared templates, where
 * overloads pick the matching registry call. With caching on, the names gathered by FillCache()
 * decide which typed reads reach the registry. Reading and writing need an open key, while
 * DeleteTree() needs the object closed.
 */
#include "foundation/registry/Registry.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/fts/FtsUtilities.h"
#include "foundation/system/WindowsEnvironment.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/registry/RegistryHive.h"
#include "platform/system/Environment.h"

namespace {

constexpr REGSAM kReadMask = 0x20019;   // KEY_READ
constexpr REGSAM kWriteMask = 0x2001F;  // KEY_READ | KEY_WRITE
constexpr DWORD kLocalBytes = 512;

// The narrow and UTF-16 registry calls under one name each.
LONG Query(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  return win::RegQueryValueExA(key, name, nullptr, type, data, size);
}
LONG Query(HKEY key, const WCHAR* name, DWORD* type, BYTE* data, DWORD* size) {
  return win::RegQueryValueExW(key, name, nullptr, type, data, size);
}
LONG Set(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
  return win::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
}
LONG Set(HKEY key, const WCHAR* name, DWORD type, const void* data, DWORD size) {
  return win::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
}
LONG EnumValueCall(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  return win::RegEnumValueA(key, index, name, nameSize, nullptr, type, data, dataSize);
}
LONG EnumValueCall(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  return win::RegEnumValueW(key, index, name, nameSize, nullptr, type, data, dataSize);
}
// The size is passed by value and counts characters, so no length comes back and callers measure
// the name themselves.
LONG EnumKeyCall(HKEY key, DWORD index, char* name, DWORD size) { return win::RegEnumKeyA(key, index, name, size); }
LONG EnumKeyCall(HKEY key, DWORD index, WCHAR* name, DWORD size) { return win::RegEnumKeyW(key, index, name, size); }
DWORD Expand(const char* source, char* out, DWORD size) { return win::ExpandEnvironmentStringsA(source, out, size); }
DWORD Expand(const WCHAR* source, WCHAR* out, DWORD size) { return win::ExpandEnvironmentStringsW(source, out, size); }

// Null has length 0, so optional texts can be passed without a test.
template <typename Ch>
size_t Length(const Ch* text) {
  return text ? std::char_traits<Ch>::length(text) : 0;
}

// Copies the text, cut to size - 1 characters, and terminates it.
template <typename Ch>
void CopyCut(Ch* out, DWORD size, const Ch* text, size_t length) {
  if (!out || size == 0) return;
  // Size 4 and "abcdef" give n = 3 and the output "abc"; size 1 gives an empty text.
  size_t n = std::min<size_t>(length, size - 1);
  if (n) std::memcpy(out, text, n * sizeof(Ch));
  out[n] = Ch(0);
}

std::string Narrow(const WCHAR* text) { return text ? fts::ConvertToNarrow(text, -1) : std::string(); }

// "path\name", "pathname" when the path ends with a backslash, the name
// alone for an empty path.
template <typename Ch>
std::basic_string<Ch> JoinPath(const std::basic_string<Ch>& path, const Ch* name) {
  std::basic_string<Ch> full = path;
  if (!full.empty() && full.back() != Ch('\\')) full.push_back(Ch('\\'));
  if (name) full += name;
  return full;
}

// Reads a value of the wanted type and exact size into a local, so that a
// failed read leaves the caller's output alone.
template <typename Ch, typename T>
bool ReadFixed(HKEY key, const Ch* name, DWORD wantedType, T* value) {
  T local{};
  DWORD type = 0, size = sizeof(T);
  if (Query(key, name, &type, reinterpret_cast<BYTE*>(&local), &size) != win::ERROR_SUCCESS) return false;
  // Both are checked: a value of the right type but with only 2 bytes would otherwise give a
  // half-filled number. A value longer than T has already failed in the query, because it does not
  // fit.
  if (type != wantedType || size != sizeof(T)) return false;
  *value = local;
  return true;
}

// size counts characters, terminator included. A value too long for the read buffer fails, while
// one that fits there but not in the output is cut: with size 10, a text of 100 characters gives
// its first 9 and the result is true.
template <typename Ch>
bool ReadString(HKEY key, const Ch* name, Ch* out, DWORD size) {
  if (!out || size == 0) return false;
  // The read buffer holds 512 bytes, or the caller's size when that is
  // larger; one spare zero unit ends a value stored without terminator.
  const DWORD localUnits = kLocalBytes * (sizeof(Ch) == 2 ? 2 : 1) / sizeof(Ch);
  const DWORD units = size > localUnits ? size : localUnits;
  std::vector<Ch> buffer(units + 1, Ch(0));
  DWORD type = 0, bytes = units * sizeof(Ch);
  if (Query(key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) != win::ERROR_SUCCESS)
    return false;
  if (type == win::REG_EXPAND_SZ) {
    // The call without an output only returns the size needed; the second call below fills a
    // buffer of that size.
    DWORD needed = Expand(buffer.data(), nullptr, 0);
    // When the expansion fails, the text is returned with its variables as they are stored.
    if (needed == 0) {
      CopyCut(out, size, buffer.data(), Length(buffer.data()));
      return true;
    }
    std::vector<Ch> expanded(needed + 1, Ch(0));
    Expand(buffer.data(), expanded.data(), needed + 1);
    CopyCut(out, size, expanded.data(), Length(expanded.data()));
    return true;
  }
  if (type == win::REG_SZ) {
    CopyCut(out, size, buffer.data(), Length(buffer.data()));
    return true;
  }
  return false;
}

// Appends the entries to values without clearing it first. Nothing is appended when the read fails
// or the value has another type. size is in bytes and sets the read buffer, which holds at least
// 512.
template <typename Ch>
bool ReadMultiString(HKEY key, const Ch* name, DWORD size, std::vector<std::basic_string<Ch>>& values) {
  const DWORD bytes = std::max(size, kLocalBytes);
  // Two spare zero units end the last entry even without its terminators.
  std::vector<Ch> buffer(bytes / sizeof(Ch) + 2, Ch(0));
  DWORD type = 0, read = bytes;
  if (Query(key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &read) != win::ERROR_SUCCESS ||
      type != win::REG_MULTI_SZ)
    return false;
  const size_t units = read / sizeof(Ch);
  // For "ab\0c\0\0" in narrow form units is 6: "ab" is found at offset 0 and "c" at 3, then the
  // empty text at 5 is dropped and the offset reaches 6. An empty entry in the middle is dropped
  // in the same way and does not end the list.
  for (size_t offset = 0; offset < units;) {
    const Ch* entry = buffer.data() + offset;
    size_t length = std::min(Length(entry), units - offset);
    if (length) values.emplace_back(entry, length);
    offset += length + 1;
  }
  return true;
}

template <typename Ch>
bool WriteMultiString(HKEY key, const Ch* name, const std::vector<std::basic_string<Ch>>& values) {
  // Each text brings its own terminator and one more ends the list: "ab" and "c" give 1 + 3 + 2 =
  // 6 units. An empty list gives the single end mark.
  size_t units = 1;
  for (const auto& v : values) units += v.size() + 1;
  std::vector<Ch> buffer(std::max<size_t>(units, kLocalBytes / sizeof(Ch)), Ch(0));
  size_t at = 0;
  for (const auto& v : values) {
    std::copy(v.begin(), v.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
    at += v.size() + 1;
  }
  // Only the counted units are stored, not the whole buffer, which may be larger.
  return Set(key, name, win::REG_MULTI_SZ, buffer.data(), static_cast<DWORD>(units * sizeof(Ch))) ==
         win::ERROR_SUCCESS;
}

template <typename Ch>
bool EnumValueImpl(HKEY key, DWORD index, Ch* name, DWORD* nameSize, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  if (!key || !name || !nameSize || *nameSize == 0) return false;
  // Kept now, because the call replaces *dataSize with the size of the data.
  const DWORD capacity = dataSize ? *dataSize : 0;
  // *nameSize is the capacity on entry, terminator included, and becomes the length without it on
  // success.
  DWORD nameLength = *nameSize;
  if (EnumValueCall(key, index, name, &nameLength, type, data, dataSize) != win::ERROR_SUCCESS) return false;
  // The minimum keeps the terminator inside the buffer whatever length is reported.
  name[std::min(nameLength, *nameSize - 1)] = Ch(0);
  *nameSize = nameLength;
  // A zero byte follows the data when there is room: with capacity 8 and 5 bytes read, data[5] is
  // set; with 8 bytes read nothing is added.
  if (data && dataSize && *dataSize < capacity) data[*dataSize] = 0;
  return true;
}

}  // namespace

// Registry value names are matched without regard to case, so a cached "Path" must also be found
// as "PATH".
bool Registry::NameLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Registry::Registry(const char* path, bool currentUser, bool cacheValues)
    : path_(path ? path : ""),
      root_(currentUser ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE),
      cacheValues_(cacheValues),
      token_(win::INVALID_HANDLE_VALUE) {}

// The narrowed text is a temporary. It lives until the other constructor has copied it into path_.
Registry::Registry(const WCHAR* path, bool currentUser, bool cacheValues)
    : Registry(Narrow(path).c_str(), currentUser, cacheValues) {}

Registry::Registry(HKEY root, const char* path, bool cacheValues)
    : path_(path ? path : ""), root_(root), cacheValues_(cacheValues), token_(win::INVALID_HANDLE_VALUE) {}

Registry::Registry(HKEY root, const WCHAR* path, bool cacheValues)
    : Registry(root, Narrow(path).c_str(), cacheValues) {}

Registry::Registry(bool cacheValues) : Registry(win::HKEY_LOCAL_MACHINE, "", cacheValues) {}

Registry::Registry(int32_t viewMode, bool cacheValues) : Registry(cacheValues) { SetViewMode(viewMode); }

Registry::~Registry() {
  Close();
  path_.clear();
  valueCache_.clear();
}

// Mode 1 becomes 0 in a WOW64 process; otherwise the mode is kept as given. It takes effect
// through Mask() when a key is opened or created, so it has to be set before that: a handle
// already open does not change.
void Registry::SetViewMode(int32_t mode) { viewMode_ = (mode == 1 && IsWow64()) ? 0 : mode; }

// Only mode 2 in a WOW64 process adds the flag for the 64-bit view; in other cases the access
// passes through unchanged.
REGSAM Registry::Mask(REGSAM access) const {
  return (viewMode_ == 2 && IsWow64()) ? (access | win::KEY_WOW64_64KEY) : access;
}

void Registry::FillCache() {
  valueCache_.clear();
  char name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = sizeof name;
    LONG rc = win::RegEnumValueA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    // A name too long for the buffer is passed over, and the listing goes on with the next index.
    if (rc == win::ERROR_MORE_DATA) continue;
    if (rc != win::ERROR_SUCCESS) break;
    valueCache_.insert(std::string(name, length));
  }
}

// An open key is kept with the access it has, so asking for write on a key opened for reading
// returns true and changes nothing. The overloads with a path refuse instead.
bool Registry::Open(bool write) {
  if (key_) return true;
  HKEY key = nullptr;
  if (win::RegOpenKeyExA(root_, path_.c_str(), 0, Mask(write ? kWriteMask : kReadMask), &key) !=
      win::ERROR_SUCCESS)
    return false;
  key_ = key;
  if (cacheValues_) FillCache();
  return true;
}

bool Registry::Open(const char* path, bool write) {
  // The path may change only while no key is open; otherwise path_ would name another key than the
  // one key_ holds.
  if (key_) return false;
  // The path stays set even when opening fails, so Open(write) can try it again.
  path_ = path ? path : "";
  return Open(write);
}

bool Registry::Open(const WCHAR* path, bool write) {
  if (key_) return false;
  return Open(Narrow(path).c_str(), write);
}

// Uses the path already set. An existing key is opened with its contents kept, and full access is
// asked for in either case.
bool Registry::Create() {
  if (key_) return true;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (win::RegCreateKeyExA(root_, path_.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                           Mask(win::KEY_ALL_ACCESS), nullptr, &key, &disposition) != win::ERROR_SUCCESS)
    return false;
  key_ = key;
  if (disposition == win::REG_OPENED_EXISTING_KEY && cacheValues_) FillCache();
  return true;
}

bool Registry::Create(const char* path) {
  if (key_) return false;
  path_ = path ? path : "";
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(root_, path_.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                           Mask(win::KEY_ALL_ACCESS), nullptr, &key, nullptr) != win::ERROR_SUCCESS)
    return false;
  key_ = key;
  return true;
}

bool Registry::Create(const WCHAR* path) {
  if (key_) return false;
  return Create(Narrow(path).c_str());
}

// The root and path are kept, so Open(write) opens the same key again. Without an open key the
// result is 0, which makes a second call harmless.
LONG Registry::Close() {
  if (!key_) return 0;
  LONG rc = win::RegCloseKey(key_);
  key_ = nullptr;
  return rc;
}

// The result points into path_ and holds only until the path changes. The path "a\b" gives "b", a
// path without a backslash is returned whole, and an empty path gives null.
const char* Registry::GetKeyName() const {
  if (path_.empty()) return nullptr;
  size_t slash = path_.rfind('\\');
  return path_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool Registry::GetSubKeyCount(DWORD* count) const {
  if (!key_ || !count) return false;
  return win::RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, count, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr) == win::ERROR_SUCCESS;
}

bool Registry::GetValueCount(DWORD* count) const {
  if (!key_ || !count) return false;
  return win::RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, count, nullptr,
                               nullptr, nullptr, nullptr) == win::ERROR_SUCCESS;
}

// Either output may be null. A text too long for its output is cut and the call still returns
// true, so callers have to supply enough room.
bool Registry::EnumSubKey(DWORD index, char* fullPath, DWORD fullPathSize, char* name, DWORD nameSize) const {
  if (!key_) return false;
  char found[261] = {};
  if (EnumKeyCall(key_, index, found, sizeof found) != win::ERROR_SUCCESS) return false;
  CopyCut(name, nameSize, found, Length(found));
  if (fullPath) {
    std::string full = JoinPath(path_, static_cast<const char*>(found));
    CopyCut(fullPath, fullPathSize, full.c_str(), full.size());
  }
  return true;
}

bool Registry::EnumSubKey(DWORD index, WCHAR* fullPath, DWORD fullPathSize, WCHAR* name,
                          DWORD nameSize) const {
  if (!key_) return false;
  WCHAR found[261] = {};
  if (EnumKeyCall(key_, index, found, 261) != win::ERROR_SUCCESS) return false;
  CopyCut(name, nameSize, found, Length(found));
  if (fullPath) {
    // path_ is kept in narrow form and has to be widened before the UTF-16 name can be joined to
    // it.
    std::u16string full = JoinPath(fts::ConvertToWide(path_, -1), static_cast<const WCHAR*>(found));
    CopyCut(fullPath, fullPathSize, full.c_str(), full.size());
  }
  return true;
}

bool Registry::BuildFullPath(const char* name, char* out, DWORD size) const {
  if (!out || size == 0) return false;
  std::string full = JoinPath(path_, name);
  CopyCut(out, size, full.c_str(), full.size());
  return true;
}

bool Registry::BuildFullPath(const WCHAR* name, WCHAR* out, DWORD size) const {
  if (!out || size == 0) return false;
  std::u16string full = JoinPath(fts::ConvertToWide(path_, -1), name);
  CopyCut(out, size, full.c_str(), full.size());
  return true;
}

// other loses its key and its path before anything here can fail. It then takes this object's root
// and opens the sub-key for reading. If the listing fails, it is left closed with an empty path.
bool Registry::OpenSubKey(DWORD index, Registry& other) const {
  other.Close();
  other.root_ = root_;
  other.path_.clear();
  char full[260];
  if (!EnumSubKey(index, full, sizeof full, static_cast<char*>(nullptr), 0)) return false;
  other.path_ = full;
  return other.Open(false);
}

bool Registry::EnumValueName(DWORD index, char* name, DWORD size) const {
  // A copy takes the length, so the caller does not get it back.
  DWORD length = size;
  return EnumValueImpl(key_, index, name, &length, nullptr, nullptr, nullptr);
}

bool Registry::EnumValueName(DWORD index, WCHAR* name, DWORD size) const {
  DWORD length = size;
  return EnumValueImpl(key_, index, name, &length, nullptr, nullptr, nullptr);
}

bool Registry::EnumValue(DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data,
                         DWORD* dataSize) const {
  return EnumValueImpl(key_, index, name, nameSize, type, data, dataSize);
}

bool Registry::EnumValue(DWORD index, WCHAR* name, DWORD* nameSize, DWORD* type, BYTE* data,
                         DWORD* dataSize) const {
  return EnumValueImpl(key_, index, name, nameSize, type, data, dataSize);
}

// Deletes the sub-keys depth first and then the key itself. A key that is already missing counts
// as deleted: Open() fails, the loop is passed over, and ERROR_FILE_NOT_FOUND is accepted at the
// end.
bool Registry::DeleteTree() {
  if (key_) return false;
  DWORD count = 0;
  if (Open(false) && GetSubKeyCount(&count)) {
    // One object serves all the sub-keys, because each DeleteTree(full) sets a new path and leaves
    // it closed again.
    Registry child(root_, path_.c_str(), false);
    // Runs from the last index down, because a deletion moves the entries behind it. With 3
    // sub-keys the order is 2, 1, 0, and the entries still to come keep their index.
    for (DWORD index = count; index-- > 0;) {
      char full[512];
      if (!EnumSubKey(index, full, sizeof full, static_cast<char*>(nullptr), 0)) break;
      // A sub-key that cannot be deleted ends the loop. RegDeleteKeyA() below then refuses this
      // key because it still has sub-keys, and the result is false.
      if (!child.DeleteTree(full)) break;
    }
    // The handle is closed before the deletion, which goes through the root and the path.
    Close();
  }
  LONG rc = win::RegDeleteKeyA(root_, path_.c_str());
  return rc == win::ERROR_SUCCESS || rc == win::ERROR_FILE_NOT_FOUND;
}

bool Registry::DeleteTree(const char* path) {
  if (key_) return false;
  path_ = path ? path : "";
  return DeleteTree();
}

bool Registry::DeleteTree(const WCHAR* path) {
  if (key_) return false;
  return DeleteTree(Narrow(path).c_str());
}

// Needs token_ to be open. Returns the privilege state from before the change, which
// RestorePrivilege() later puts back and deletes; null means that the privilege was not enabled.
win::TOKEN_PRIVILEGES* Registry::EnablePrivilege(const char* name) {
  win::TOKEN_PRIVILEGES wanted{};
  if (!win::LookupPrivilegeValueA(nullptr, name, &wanted.Privileges[0].Luid)) return nullptr;
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
  auto* previous = new win::TOKEN_PRIVILEGES{};
  DWORD length = 0;
  // AdjustTokenPrivileges() also reports success when the token does not have the privilege; only
  // the last error shows that case.
  if (!win::AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof *previous, previous, &length) ||
      win::GetLastError() != win::ERROR_SUCCESS) {
    delete previous;
    return nullptr;
  }
  return previous;
}

win::TOKEN_PRIVILEGES* Registry::EnablePrivilege(const WCHAR* name) {
  win::LUID luid{};
  // The name is looked up in its UTF-16 form first, so an unknown name fails before it is
  // narrowed.
  if (!win::LookupPrivilegeValueW(nullptr, name, &luid)) return nullptr;
  return EnablePrivilege(Narrow(name).c_str());
}

void Registry::RestorePrivilege(win::TOKEN_PRIVILEGES* previous) {
  if (!previous) return;
  win::AdjustTokenPrivileges(token_, FALSE, previous, 0, nullptr, nullptr);
  delete previous;
}

// Saves the source to the scratch hive and restores it into the
// destination under the backup and restore privileges, which are put back
// as they were afterwards. The scratch file is ours only when the save
// made it; it is removed whatever the restore does.
bool Registry::MoveOpenKeys(HKEY source, HKEY destination) {
  // The thread's own token is tried first, as a thread that impersonates has one; otherwise the
  // token of the process is used.
  if (!win::OpenThreadToken(win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, TRUE, &token_) &&
      !win::OpenProcessToken(win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token_)) {
    token_ = win::INVALID_HANDLE_VALUE;
    return false;
  }
  bool moved = false;
  // A null result does not stop the move. The save or the restore then decides whether it can be
  // done, and RestorePrivilege() ignores null.
  win::TOKEN_PRIVILEGES* backup = EnablePrivilege("SeBackupPrivilege");
  win::TOKEN_PRIVILEGES* restore = EnablePrivilege("SeRestorePrivilege");
  const std::string scratch = platform::RegistryHiveScratchFile().string();
  if (win::RegSaveKeyA(source, scratch.c_str(), nullptr) == win::ERROR_SUCCESS) {
    moved = win::RegRestoreKeyA(destination, scratch.c_str(), win::REG_FORCE_RESTORE) == win::ERROR_SUCCESS;
    std::remove(scratch.c_str());
  }
  // Undone in reverse order, and before the token that the calls need is closed.
  RestorePrivilege(restore);
  RestorePrivilege(backup);
  win::CloseHandle(token_);
  token_ = win::INVALID_HANDLE_VALUE;
  return moved;
}

// Both paths lie below the open key. The destination must not exist yet: it is created first, and
// when the disposition shows an existing key the move is given up and that key is left as it is.
bool Registry::MoveKey(const char* source, const char* destination) {
  if (!key_ || !source || !destination || !*source || !*destination) return false;
  HKEY target = nullptr;
  DWORD disposition = 0;
  if (win::RegCreateKeyExA(key_, destination, 0, nullptr, win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS,
                           nullptr, &target, &disposition) != win::ERROR_SUCCESS)
    return false;
  bool moved = false;
  if (disposition == win::REG_CREATED_NEW_KEY) {
    HKEY from = nullptr;
    if (win::RegOpenKeyExA(key_, source, 0, win::KEY_ALL_ACCESS, &from) == win::ERROR_SUCCESS) {
      moved = MoveOpenKeys(from, target);
      win::RegCloseKey(from);
    }
  }
  // Both handles are closed before one of the two trees is deleted below.
  win::RegCloseKey(target);
  if (moved) {
    // The source is deleted only after the restore has succeeded, so a failed move still has it.
    win::RegDeleteTreeA(key_, source);
    return true;
  }
  // A destination made here for a move that failed goes again, so both keys
  // stay as they were.
  if (disposition == win::REG_CREATED_NEW_KEY) win::RegDeleteTreeA(key_, destination);
  return false;
}

bool Registry::MoveKey(const WCHAR* source, const WCHAR* destination) {
  if (!source || !destination) return false;
  return MoveKey(Narrow(source).c_str(), Narrow(destination).c_str());
}

// A null name stands for the unnamed default value of the key, which is listed under the empty
// name.
bool Registry::IsValueCached(const char* name) const {
  return valueCache_.count(name ? std::string(name) : std::string()) != 0;
}

bool Registry::IsValueCached(const WCHAR* name) const { return IsValueCached(Narrow(name).c_str()); }

// Without caching an open key is enough. With caching, a name that is not in the set is refused
// without asking the registry.
bool Registry::ReadCheck(const char* name) const { return key_ && (!cacheValues_ || IsValueCached(name)); }

bool Registry::ReadCheck(const WCHAR* name) const { return key_ && (!cacheValues_ || IsValueCached(name)); }

bool Registry::QueryValueSize(const char* name, DWORD* size) const {
  if (!key_ || !size) return false;
  DWORD local = 0;
  // Without a data buffer the query only reports the size, in bytes. The cached names are not
  // consulted here.
  if (Query(key_, name, nullptr, nullptr, &local) != win::ERROR_SUCCESS) return false;
  *size = local;
  return true;
}

bool Registry::QueryValueSize(const WCHAR* name, DWORD* size) const {
  if (!key_ || !size) return false;
  DWORD local = 0;
  if (Query(key_, name, nullptr, nullptr, &local) != win::ERROR_SUCCESS) return false;
  *size = local;
  return true;
}

bool Registry::GetString(const char* name, char* buffer, DWORD size) const {
  return ReadCheck(name) && ReadString(key_, name, buffer, size);
}

// False means that the value was not read, yet the buffer then holds the default, cut to its size;
// a null default gives an empty text.
bool Registry::GetString(const char* name, char* buffer, DWORD size, const char* defaultText) const {
  if (GetString(name, buffer, size)) return true;
  CopyCut(buffer, size, defaultText ? defaultText : "", Length(defaultText));
  return false;
}

bool Registry::GetString(const WCHAR* name, WCHAR* buffer, DWORD size) const {
  return ReadCheck(name) && ReadString(key_, name, buffer, size);
}

void Registry::GetString(const WCHAR* name, WCHAR* buffer, DWORD size, const WCHAR* defaultText) const {
  // The UTF-16 form has no result, so the caller cannot tell a stored text from the default.
  if (!GetString(name, buffer, size)) CopyCut(buffer, size, defaultText ? defaultText : u"", Length(defaultText));
}

bool Registry::GetBinary(const char* name, BYTE* buffer, DWORD bufferSize, DWORD* dataSize) const {
  if (!ReadCheck(name) || !buffer) return false;
  std::vector<BYTE> local(bufferSize + 1);  // never null, so the query reads rather than sizes
  DWORD type = 0, size = bufferSize;
  // A value larger than bufferSize makes the query fail; it is not cut.
  if (Query(key_, name, &type, local.data(), &size) != win::ERROR_SUCCESS || type != win::REG_BINARY)
    return false;
  // Copied only after the read and the type check, so a failure leaves both outputs alone.
  std::memcpy(buffer, local.data(), size);
  if (dataSize) *dataSize = size;
  return true;
}

bool Registry::GetBinary(const WCHAR* name, BYTE* buffer, DWORD bufferSize, DWORD* dataSize) const {
  if (!ReadCheck(name) || !buffer) return false;
  std::vector<BYTE> local(bufferSize + 1);  // never null, so the query reads rather than sizes
  DWORD type = 0, size = bufferSize;
  if (Query(key_, name, &type, local.data(), &size) != win::ERROR_SUCCESS || type != win::REG_BINARY)
    return false;
  std::memcpy(buffer, local.data(), size);
  if (dataSize) *dataSize = size;
  return true;
}

bool Registry::GetQword(const char* name, uint64_t* value) const {
  return value && ReadCheck(name) && ReadFixed(key_, name, win::REG_QWORD, value);
}

bool Registry::GetQword(const WCHAR* name, uint64_t* value) const {
  return value && ReadCheck(name) && ReadFixed(key_, name, win::REG_QWORD, value);
}

bool Registry::ReadDword(const char* name, DWORD* value) const {
  return value && ReadCheck(name) && ReadFixed(key_, name, win::REG_DWORD, value);
}

bool Registry::ReadDword(const WCHAR* name, DWORD* value) const {
  return value && ReadCheck(name) && ReadFixed(key_, name, win::REG_DWORD, value);
}

bool Registry::GetDword(const char* name, DWORD* value) const { return ReadDword(name, value); }
bool Registry::GetDword(const WCHAR* name, DWORD* value) const { return ReadDword(name, value); }

namespace {

// A failed typed read leaves the default in the output, for both name forms.
template <typename T, typename Read>
bool ReadOrDefault(Read read, T* value, T defaultValue) {
  // The result tells a stored value from the default: it is false when the default was put in,
  // although the output can be used then too.
  if (read()) return true;
  if (value) *value = defaultValue;
  return false;
}

// A DWORD read converted to another type; the output is untouched on failure.
template <typename T, typename Read>
bool ReadConverted(Read readDword, T* value) {
  DWORD raw = 0;
  // The conversion follows the cast: 0xFFFFFFFF becomes -1 as int32_t, and 5 becomes true as bool.
  if (!value || !readDword(&raw)) return false;
  *value = static_cast<T>(raw);
  return true;
}

}  // namespace

bool Registry::GetDword(const char* name, DWORD* value, DWORD defaultValue) const {
  return ReadOrDefault([&] { return ReadDword(name, value); }, value, defaultValue);
}

bool Registry::GetDword(const WCHAR* name, DWORD* value, DWORD defaultValue) const {
  return ReadOrDefault([&] { return ReadDword(name, value); }, value, defaultValue);
}

bool Registry::GetInt(const char* name, int32_t* value) const {
  return ReadConverted([&](DWORD* raw) { return ReadDword(name, raw); }, value);
}

bool Registry::GetInt(const WCHAR* name, int32_t* value) const {
  return ReadConverted([&](DWORD* raw) { return ReadDword(name, raw); }, value);
}

bool Registry::GetInt(const char* name, int32_t* value, int32_t defaultValue) const {
  return ReadOrDefault([&] { return GetInt(name, value); }, value, defaultValue);
}

bool Registry::GetInt(const WCHAR* name, int32_t* value, int32_t defaultValue) const {
  return ReadOrDefault([&] { return GetInt(name, value); }, value, defaultValue);
}

bool Registry::GetBool(const char* name, bool* value) const {
  return ReadConverted([&](DWORD* raw) { return ReadDword(name, raw); }, value);
}

bool Registry::GetBool(const WCHAR* name, bool* value) const {
  return ReadConverted([&](DWORD* raw) { return ReadDword(name, raw); }, value);
}

bool Registry::GetBool(const char* name, bool* value, bool defaultValue) const {
  return ReadOrDefault([&] { return GetBool(name, value); }, value, defaultValue);
}

bool Registry::GetBool(const WCHAR* name, bool* value, bool defaultValue) const {
  return ReadOrDefault([&] { return GetBool(name, value); }, value, defaultValue);
}

bool Registry::GetMultiString(const char* name, std::vector<std::string>& values) const {
  DWORD size = 0;
  // The size asked for here sets the read buffer. A value that grows beyond both that size and 512
  // bytes before it is read makes the call fail.
  return ReadCheck(name) && QueryValueSize(name, &size) && ReadMultiString(key_, name, size, values);
}

bool Registry::GetMultiString(const WCHAR* name, std::vector<std::u16string>& values) const {
  DWORD size = 0;
  return ReadCheck(name) && QueryValueSize(name, &size) && ReadMultiString(key_, name, size, values);
}

bool Registry::SetString(const char* name, const char* text) {
  if (!key_ || !text) return false;
  // The terminator is stored too: "abc" takes 4 bytes.
  return Set(key_, name, win::REG_SZ, text, static_cast<DWORD>(Length(text) + 1)) == win::ERROR_SUCCESS;
}

bool Registry::SetString(const WCHAR* name, const WCHAR* text) {
  if (!key_ || !text) return false;
  // The size is in bytes, so "abc" takes (3 + 1) * 2 = 8.
  return Set(key_, name, win::REG_SZ, text, static_cast<DWORD>((Length(text) + 1) * 2)) == win::ERROR_SUCCESS;
}

bool Registry::SetBinary(const char* name, const void* data, DWORD size) {
  return key_ && Set(key_, name, win::REG_BINARY, data, size) == win::ERROR_SUCCESS;
}

bool Registry::SetBinary(const WCHAR* name, const void* data, DWORD size) {
  return key_ && Set(key_, name, win::REG_BINARY, data, size) == win::ERROR_SUCCESS;
}

bool Registry::SetQword(const char* name, uint64_t value) {
  // The 8 bytes here and the 4 in SetDword() are the exact sizes that ReadFixed() asks for when
  // the value is read back.
  return key_ && Set(key_, name, win::REG_QWORD, &value, 8) == win::ERROR_SUCCESS;
}

bool Registry::SetQword(const WCHAR* name, uint64_t value) {
  return key_ && Set(key_, name, win::REG_QWORD, &value, 8) == win::ERROR_SUCCESS;
}

bool Registry::SetDword(const char* name, DWORD value) {
  return key_ && Set(key_, name, win::REG_DWORD, &value, 4) == win::ERROR_SUCCESS;
}

bool Registry::SetDword(const WCHAR* name, DWORD value) {
  return key_ && Set(key_, name, win::REG_DWORD, &value, 4) == win::ERROR_SUCCESS;
}

// A negative number keeps its bits: -1 is stored as 0xFFFFFFFF, and GetInt() turns it back into
// -1.
bool Registry::SetDword(const char* name, int32_t value) { return SetDword(name, static_cast<DWORD>(value)); }
bool Registry::SetDword(const WCHAR* name, int32_t value) { return SetDword(name, static_cast<DWORD>(value)); }
// Stores 1 or 0; the explicit DWORD selects the overload that does the writing.
bool Registry::SetDword(const char* name, bool value) { return SetDword(name, DWORD{value ? 1u : 0u}); }
bool Registry::SetDword(const WCHAR* name, bool value) { return SetDword(name, DWORD{value ? 1u : 0u}); }

bool Registry::SetMultiString(const char* name, const std::vector<std::string>& values) {
  return key_ && WriteMultiString(key_, name, values);
}

bool Registry::SetMultiString(const WCHAR* name, const std::vector<std::u16string>& values) {
  return key_ && WriteMultiString(key_, name, values);
}

// A value that does not exist gives false, unlike DeleteTree(), where a missing key counts as
// deleted.
bool Registry::DeleteValue(const char* name) {
  return key_ && win::RegDeleteValueA(key_, name) == win::ERROR_SUCCESS;
}

bool Registry::DeleteValue(const WCHAR* name) {
  return key_ && win::RegDeleteValueW(key_, name) == win::ERROR_SUCCESS;
}
