/*
 * Wraps one registry key handle and turns the result of registry calls into a bool plus a stored
 * error code. A key comes in through Attach() or Open() and goes through Close(), which closes the
 * handle only when the object owns it. The typed getters and setters all end in a few basic calls
 * that pass their result to Store(). Whole trees are copied by free functions that work on bare
 * handles, and deleted by a method that calls itself for each sub-key.
 */
#include "foundation/registry/RegKey.h"

#include <cstring>
#include <vector>

#include "platform/registry/RegistryNotify.h"

RegKey::RegKey(HKEY key, bool owned) { Attach(key, owned); }

RegKey::RegKey(HKEY root, const char* path, bool create, REGSAM access) {
  Open(root, path, create, access);
}

RegKey::RegKey(RegKey& parent, const char* path, bool create, REGSAM access) {
  Open(parent.Handle(), path, create, access);
}

RegKey::~RegKey() { Close(); }

// Close() runs first, so the handle passed in must not be one this object already owns: it would
// be closed before being stored. With owned false, Close() later only forgets the handle.
bool RegKey::Attach(HKEY key, bool owned) {
  Close();
  key_ = key;
  owned_ = owned;
  return true;
}

void RegKey::Close() {
  if (owned_ && key_) Store(win::RegCloseKey(key_));
  owned_ = false;
  key_ = nullptr;
}

bool RegKey::Open(HKEY root, const char* path, bool create, REGSAM access) {
  HKEY opened = nullptr;
  LONG rc = create ? win::RegCreateKeyExA(root, path, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                          access, nullptr, &opened, nullptr)
                   : win::RegOpenKeyExA(root, path, 0, access, &opened);
  // The old key is closed only now because root may be that very key, as in the overload without a
  // root. A failed open also leaves the object without a key. Store() comes after Close() so that
  // the error of the open is the one kept.
  Close();
  if (rc != win::ERROR_SUCCESS) return Store(rc);
  key_ = opened;
  owned_ = true;
  return true;
}

bool RegKey::Open(const char* path, bool create, REGSAM access) {
  return Open(key_, path, create, access);
}

bool RegKey::QueryValue(const char* name, DWORD* type, void* data, DWORD* size) {
  // The code passes through the signed LONG and back, so lastError() returns kNoKey unchanged.
  if (!key_) return Store(static_cast<LONG>(kNoKey));
  return Store(win::RegQueryValueExA(key_, name, nullptr, type, static_cast<BYTE*>(data), size));
}

// size is a copy, so the caller does not learn how many bytes were read. A value larger than the
// buffer fails.
bool RegKey::QueryValueOfType(const char* name, DWORD type, void* data, DWORD size) {
  if (!key_) return Store(static_cast<LONG>(kNoKey));
  DWORD stored = 0;
  LONG rc = win::RegQueryValueExA(key_, name, nullptr, &stored, static_cast<BYTE*>(data), &size);
  // The type is known only after the read, so on a mismatch data may already hold the bytes of the
  // other type.
  if (rc == win::ERROR_SUCCESS && stored != type) rc = win::ERROR_INVALID_DATA;
  return Store(rc);
}

bool RegKey::QueryValueOfType(const WCHAR* name, DWORD type, void* data, DWORD size) {
  if (!key_) return Store(static_cast<LONG>(kNoKey));
  DWORD stored = 0;
  LONG rc = win::RegQueryValueExW(key_, name, nullptr, &stored, static_cast<BYTE*>(data), &size);
  if (rc == win::ERROR_SUCCESS && stored != type) rc = win::ERROR_INVALID_DATA;
  return Store(rc);
}

bool RegKey::QueryValueSize(const char* name, DWORD* size) {
  if (!key_) return Store(static_cast<LONG>(kNoKey));
  return Store(win::RegQueryValueExA(key_, name, nullptr, nullptr, nullptr, size));
}

bool RegKey::QueryValueSize(const WCHAR* name, DWORD* size) {
  if (!key_) return Store(static_cast<LONG>(kNoKey));
  return Store(win::RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, size));
}

bool RegKey::QueryDWORD(const char* name, DWORD* value) {
  return QueryValueOfType(name, win::REG_DWORD, value, sizeof(DWORD));
}

bool RegKey::QueryBool(const char* name, bool* value) {
  DWORD number = 0;
  if (!QueryDWORD(name, &number)) return false;
  *value = number != 0;
  return true;
}

bool RegKey::QueryString(const char* name, std::string* value) {
  DWORD size = 0;
  if (!QueryValueSize(name, &size)) return false;
  // Size and content come from two calls. A value that grows in between no longer fits, and the
  // second call fails.
  std::vector<char> buffer(size, '\0');
  // An empty value has size 0; the call with a null buffer still checks its type.
  if (!QueryValueOfType(name, win::REG_SZ, size ? buffer.data() : nullptr, size)) return false;
  // A value stored without terminator is taken whole.
  size_t length = size ? strnlen(buffer.data(), buffer.size()) : 0;
  value->assign(buffer.data(), length);
  return true;
}

// Hands over the stored bytes as they are; no terminator is added here.
bool RegKey::QueryString(const char* name, char* buffer, DWORD size) {
  return QueryValueOfType(name, win::REG_SZ, buffer, size);
}

bool RegKey::QueryWideString(const WCHAR* name, std::u16string* value) {
  DWORD size = 0;
  if (!QueryValueSize(name, &size)) return false;
  // Rounded up so that an odd size fits: 7 bytes need 4 units, while the loop below looks only at
  // the 3 whole ones.
  std::vector<WCHAR> buffer((size + 1) / 2, u'\0');
  if (!QueryValueOfType(name, win::REG_SZ, size ? buffer.data() : nullptr, size)) return false;
  size_t length = 0;
  while (length < size / 2 && buffer[length] != u'\0') ++length;
  value->assign(buffer.data(), length);
  return true;
}

bool RegKey::SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  return Store(win::RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size));
}

bool RegKey::SetValue(const WCHAR* name, DWORD type, const void* data, DWORD size) {
  return Store(win::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size));
}

bool RegKey::SetString(const char* name, const char* text) {
  // The terminator is counted and stored: "ab" is written as 3 bytes.
  return SetValue(name, win::REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

bool RegKey::SetString(const char* name, const std::string& text) {
  return SetValue(name, win::REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool RegKey::SetWideString(const WCHAR* name, const std::u16string& text) {
  // The size is in bytes: two characters and the terminator make (2 + 1) * 2 = 6.
  return SetValue(name, win::REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

bool RegKey::SetDWORD(const char* name, DWORD value) {
  return SetValue(name, win::REG_DWORD, &value, sizeof value);
}

bool RegKey::DeleteValue(const char* name) {
  LONG rc = win::RegDeleteValueA(key_, name);
  // Only a failure is stored; after a success lastError() keeps its earlier value.
  if (rc != win::ERROR_SUCCESS) return Store(rc);
  return true;
}

// Entries are addressed by index, and indexes shift when sub-keys come or go, so a callback should
// not add or delete sub-keys. DeleteKeyTree() collects the names first and deletes afterwards.
bool RegKey::EnumSubKeys(SubKeyCallback callback, void* user) {
  LONG rc = win::ERROR_SUCCESS;
  for (DWORD index = 0;; ++index) {
    char name[256];
    // Set again in each round because the call replaces the capacity with the length it found.
    DWORD length = sizeof name;
    rc = win::RegEnumKeyExA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != win::ERROR_SUCCESS) break;
    // A callback that stops early leaves rc at success, so the method still returns true.
    if (!callback(*this, name, user)) break;
  }
  if (rc == win::ERROR_NO_MORE_ITEMS) rc = win::ERROR_SUCCESS;
  return Store(rc);
}

bool RegKey::EnumValues(ValueCallback callback, void* user) {
  DWORD longest = 0;
  LONG rc = win::RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &longest, nullptr, nullptr, nullptr);
  if (rc != win::ERROR_SUCCESS) return Store(rc);
  // The longest length is reported without the terminator, hence the extra character.
  std::vector<char> name(longest + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    rc = win::RegEnumValueA(key_, index, name.data(), &length, nullptr, &type, nullptr, nullptr);
    if (rc != win::ERROR_SUCCESS) break;
    if (!callback(*this, name.data(), type, user)) break;
  }
  if (rc == win::ERROR_NO_MORE_ITEMS) rc = win::ERROR_SUCCESS;
  return Store(rc);
}

bool RegKey::NotifyChange(bool watchSubtree, DWORD filter, HANDLE event) {
  return win::RegNotifyChangeKeyValue(key_, watchSubtree ? TRUE : FALSE, filter, event, TRUE) ==
         win::ERROR_SUCCESS;
}

bool RegKey::CopyTree(const char* destinationPath, RegKey& source, const char* sourcePath) {
  return Store(CopyKeyTree(key_, destinationPath, source.Handle(), sourcePath));
}

namespace {

// user must point to the vector of strings that receives the names.
bool CollectName(RegKey&, const char* name, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(name);
  return true;
}

// Copies the open key `source` into the open key `destination`. The wide
// calls carry names and string data exactly, whatever the code page.
LONG CopyOpenTree(HKEY destination, HKEY source) {
  // Sub-keys, each with its whole tree, are copied before the values of this key. The first error
  // ends the copy, and what was copied until then stays in the destination.
  DWORD longestKey = 0, longestName = 0, longestData = 0;
  LONG rc = win::RegQueryInfoKeyW(source, nullptr, nullptr, nullptr, nullptr, &longestKey, nullptr,
                                  nullptr, &longestName, &longestData, nullptr, nullptr);
  if (rc != win::ERROR_SUCCESS) return rc;

  std::vector<WCHAR> keyName(longestKey + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(keyName.size());
    rc = win::RegEnumKeyExW(source, index, keyName.data(), &length, nullptr, nullptr, nullptr,
                            nullptr);
    if (rc == win::ERROR_MORE_DATA) {  // a longer key appeared meanwhile
      keyName.resize(keyName.size() * 2);
      // Cancels the ++index of the loop so that the same entry is read again. At index 0 the
      // unsigned value wraps and comes back to 0.
      --index;
      continue;
    }
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    if (rc != win::ERROR_SUCCESS) return rc;
    HKEY from = nullptr, to = nullptr;
    rc = win::RegOpenKeyExW(source, keyName.data(), 0, win::KEY_READ, &from);
    if (rc != win::ERROR_SUCCESS) return rc;
    rc = win::RegCreateKeyExW(destination, keyName.data(), 0, nullptr, 0,
                              win::KEY_READ | win::KEY_WRITE, nullptr, &to, nullptr);
    if (rc == win::ERROR_SUCCESS) {
      rc = CopyOpenTree(to, from);
      win::RegCloseKey(to);
    }
    // Closed before rc is tested, so that the early return leaks no handle at any depth of the
    // recursion.
    win::RegCloseKey(from);
    if (rc != win::ERROR_SUCCESS) return rc;
  }

  std::vector<WCHAR> valueName(longestName + 1);
  // At least one byte, so that the call gets a real buffer and reads the data instead of only
  // reporting its size.
  std::vector<BYTE> data(longestData ? longestData : 1);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(valueName.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = win::RegEnumValueW(source, index, valueName.data(), &nameLength, nullptr, &type,
                            data.data(), &dataSize);
    if (rc == win::ERROR_MORE_DATA) {  // the value grew meanwhile: read it again
      // The error does not tell which buffer was short. The name buffer is doubled, and the data
      // buffer grows to the reported size, for example from 10 to 24 bytes.
      valueName.resize(valueName.size() * 2);
      if (dataSize > data.size()) data.resize(dataSize);
      --index;
      continue;
    }
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    if (rc != win::ERROR_SUCCESS) return rc;
    rc = win::RegSetValueExW(destination, valueName.data(), 0, type, data.data(), dataSize);
    if (rc != win::ERROR_SUCCESS) return rc;
  }
  return win::ERROR_SUCCESS;
}

}  // namespace

bool RegKey::DeleteKeyTree(const char* path) {
  {
    // Opened with create set: a missing sub-key is made here and removed again below, which is how
    // it comes to count as deleted.
    RegKey sub(*this, path, true, win::KEY_READ);
    std::vector<std::string> names;
    sub.EnumSubKeys(CollectName, &names);
    // The results are not looked at. A child that stays makes the deletion below fail, because
    // RegDeleteKeyA() refuses a key that has sub-keys.
    for (const std::string& name : names) sub.DeleteKeyTree(name.c_str());
  }
  // The block above has ended, so the handle to the sub-key is closed before the key is deleted.
  return Store(win::RegDeleteKeyA(key_, path));
}

LONG CopyKeyTree(HKEY destinationParent, const char* destinationPath, HKEY sourceParent,
                 const char* sourcePath) {
  HKEY source = nullptr, destination = nullptr;
  // The source is opened first, so a missing source creates no destination.
  LONG rc = win::RegOpenKeyExA(sourceParent, sourcePath, 0, win::KEY_READ, &source);
  if (rc != win::ERROR_SUCCESS) return rc;
  rc = win::RegCreateKeyExA(destinationParent, destinationPath, 0, nullptr, 0,
                            win::KEY_READ | win::KEY_WRITE, nullptr, &destination, nullptr);
  if (rc == win::ERROR_SUCCESS) {
    rc = CopyOpenTree(destination, source);
    win::RegCloseKey(destination);
  }
  win::RegCloseKey(source);
  return rc;
}
