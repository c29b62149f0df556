/*
 * Serves the registry calls by turning each handle into a store key id plus its access rights and
 * running the work on the store. The public narrow and wide functions are thin: they convert
 * arguments, then share helpers that work on UTF-16 names. Most of these go through WithKey, which
 * resolves the handle and checks the right before the store is used, while OpenOrCreate makes the
 * handles that RegCloseKey frees. String data is stored as UTF-16, so narrow calls convert it on
 * the way in and out, and the sizes they report are those of the narrow form.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/core/LastError.h"
#include "platform/registry/NarrowText.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryKeyHandle.h"
#include "platform/registry/RegistryNotify.h"

namespace platform {

// Gives the store id and rights behind a handle. The predefined roots are compared first because
// they are fixed numbers cast to pointers; reading key->id through one would touch invalid memory.
// They carry full access.
LONG ResolveRegistryKey(RegistryStore& store, HKEY key, RegistryStore::KeyId* id, REGSAM* access) {
  if (key == win::HKEY_LOCAL_MACHINE || key == win::HKEY_CURRENT_USER) {
    *id = key == win::HKEY_LOCAL_MACHINE ? RegistryStore::kLocalMachine : RegistryStore::kCurrentUser;
    *access = win::KEY_ALL_ACCESS;
    return win::ERROR_SUCCESS;
  }
  if (key == win::HKEY_CLASSES_ROOT) {
    *access = win::KEY_ALL_ACCESS;
    // This root has no id of its own: it is the Software\Classes key under the local machine root,
    // created here if it does not exist yet.
    return store.OpenPath(RegistryStore::kLocalMachine, u"Software\\Classes", true, id, nullptr);
  }
  if (!key) return win::ERROR_INVALID_HANDLE;
  *id = key->id;
  *access = key->access;
  return win::ERROR_SUCCESS;
}

}  // namespace platform

namespace win {

using platform::RegistryStore;
using platform::registry_text::ToNarrow;
using platform::registry_text::ToWide;

namespace {

// The wide form of a narrow argument; null stays null.
struct WideArg {
  // Keeps "null" apart from "empty", which the wide functions treat differently: DeleteKey refuses
  // a null path, and DeleteTree takes null to mean the contents of the key itself. The pointer
  // from get() lives only as long as this object, so callers hold it in a local until the call is
  // done.
  explicit WideArg(const char* text) : present(text != nullptr) {
    if (text) value = ToWide(text);
  }
  const WCHAR* get() const { return present ? value.c_str() : nullptr; }
  bool present;
  std::u16string value;
};

// A null name and an empty one become the same empty view, so both reach the same value or key.
std::u16string_view View(const WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// These are the types kept as UTF-16; data of other types passes through narrow calls byte for
// byte.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Narrow bytes of stored UTF-16 string data (an odd last byte is dropped).
std::vector<uint8_t> NarrowData(const std::vector<uint8_t>& data) {
  std::u16string wide(data.size() / 2, u'\0');
  // Terminators are converted like other characters: the 6 bytes of "Hi" with its terminator
  // become 3 narrow bytes.
  if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * 2);
  std::string narrow = ToNarrow(wide);
  return std::vector<uint8_t>(narrow.begin(), narrow.end());
}

// Hands data out the Win32 way: size only, copy, or ERROR_MORE_DATA.
LONG CopyData(const std::vector<uint8_t>& data, BYTE* out, DWORD* size) {
  // Without a size there is no way to tell how much fits, so a missing size is accepted only when
  // no data is wanted.
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  // With 6 bytes of data and *size 4, nothing is copied and *size becomes 6, so the caller can
  // retry with a large enough buffer.
  if (out && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (out && needed) std::memcpy(out, data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// On entry *length counts the room including the terminator, on return the characters without it:
// "Run" needs 4 and reports 3. Unlike CopyData, a buffer too small leaves *length as it was.
template <typename Char>
LONG CopyName(const std::basic_string<Char>& name, Char* out, DWORD* length) {
  if (!out || !length) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = Char(0);
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Class names are not kept, so each key reports an empty one. The terminator is written only when
// the caller's buffer has room for it.
template <typename Char>
void EmptyClass(Char* className, DWORD* classLength) {
  if (className && classLength && *classLength) className[0] = Char(0);
  if (classLength) *classLength = 0;
}

// Shared by the open and create calls. Rights are checked on the base handle only, and only when a
// key has to be made; the new handle records the access asked for, which later calls are checked
// against.
LONG OpenOrCreate(HKEY root, std::u16string_view path, bool create, REGSAM access, HKEY* result,
                  DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  return RegistryStore::With([&](RegistryStore& store) -> LONG {
    RegistryStore::KeyId base = 0, id = 0;
    REGSAM baseAccess = 0;
    if (LONG rc = platform::ResolveRegistryKey(store, root, &base, &baseAccess)) return rc;
    // A plain open comes first, so an existing key can be reached through RegCreateKeyEx without
    // the right to create sub-keys.
    LONG rc = store.OpenPath(base, path, false, &id, nullptr);
    bool created = false;
    if (rc == ERROR_FILE_NOT_FOUND && create) {
      if (!(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      rc = store.OpenPath(base, path, true, &id, &created);
    }
    // On failure neither the result nor the disposition is written.
    if (rc) return rc;
    *result = new HKEY__{id, access};
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// Runs `work` on the store key of `key` when `key` carries `right`.
template <typename Work>
LONG WithKey(HKEY key, REGSAM right, Work work) {
  return RegistryStore::With([&](RegistryStore& store) -> LONG {
    RegistryStore::KeyId id = 0;
    REGSAM access = 0;
    if (LONG rc = platform::ResolveRegistryKey(store, key, &id, &access)) return rc;
    // Every bit of the right has to be present. A KEY_READ handle (0x20019) passes for
    // KEY_QUERY_VALUE (0x0001) but not for KEY_SET_VALUE (0x0002); a right of 0 passes for each
    // valid handle.
    if ((access & right) != right) return ERROR_ACCESS_DENIED;
    return work(store, id);
  });
}

LONG QueryValue(HKEY key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* size,
                bool narrow) {
  return WithKey(key, KEY_QUERY_VALUE, [&](RegistryStore& store, RegistryStore::KeyId id) -> LONG {
    RegistryStore::Value value;
    if (LONG rc = store.GetValue(id, name, &value)) return rc;
    // Set before the data is copied, so the caller learns the type even when the result is
    // ERROR_MORE_DATA.
    if (type) *type = value.type;
    // Narrowing comes before CopyData so that the size check and the reported size are in narrow
    // bytes.
    if (narrow && IsStringType(value.type)) value.data = NarrowData(value.data);
    return CopyData(value.data, data, size);
  });
}

LONG SetValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  // Null data with size 0 is allowed and stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  return WithKey(key, KEY_SET_VALUE, [&](RegistryStore& store, RegistryStore::KeyId id) {
    return store.SetValue(id, name, type, data, size);
  });
}

LONG EnumValue(HKEY key, DWORD index, RegistryStore::Value* value) {
  return WithKey(key, KEY_QUERY_VALUE, [&](RegistryStore& store, RegistryStore::KeyId id) {
    return store.ValueAt(id, index, value);
  });
}

LONG EnumKey(HKEY key, DWORD index, std::u16string* name) {
  return WithKey(key, KEY_ENUMERATE_SUB_KEYS, [&](RegistryStore& store, RegistryStore::KeyId id) {
    return store.SubKeyAt(id, index, name);
  });
}

// Gathers all names and values first and writes the outputs at the end, so a failing store read
// leaves them untouched. Each output may be null.
LONG QueryInfo(HKEY key, bool narrow, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
               DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
               DWORD* securityDescriptorSize) {
  return WithKey(key, KEY_QUERY_VALUE, [&](RegistryStore& store, RegistryStore::KeyId id) -> LONG {
    std::vector<std::u16string> names;
    std::vector<RegistryStore::Value> all;
    if (LONG rc = store.SubKeyNames(id, &names)) return rc;
    if (LONG rc = store.AllValues(id, &all)) return rc;
    // Narrow lengths have to be measured by converting, since one UTF-16 character may take
    // several bytes in the code page.
    auto length = [narrow](const std::u16string& text) {
      return static_cast<DWORD>(narrow ? ToNarrow(text).size() : text.size());
    };
    DWORD longestKey = 0, longestName = 0, longestData = 0;
    for (const auto& name : names) longestKey = std::max(longestKey, length(name));
    for (const auto& value : all) {
      longestName = std::max(longestName, length(value.name));
      // Matches what QueryValue would return in the same form, so a buffer of the reported maximum
      // fits each value.
      size_t bytes = narrow && IsStringType(value.type) ? NarrowData(value.data).size() : value.data.size();
      longestData = std::max(longestData, static_cast<DWORD>(bytes));
    }
    if (subKeys) *subKeys = static_cast<DWORD>(names.size());
    if (maxSubKeyLength) *maxSubKeyLength = longestKey;
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(all.size());
    if (maxValueNameLength) *maxValueNameLength = longestName;
    if (maxValueLength) *maxValueLength = longestData;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    return ERROR_SUCCESS;
  });
}

LONG DeleteValue(HKEY key, std::u16string_view name) {
  return WithKey(key, KEY_SET_VALUE, [&](RegistryStore& store, RegistryStore::KeyId id) {
    return store.DeleteValue(id, name);
  });
}

LONG DeleteKey(HKEY key, const WCHAR* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  // Asks for no particular right on the handle; the store decides whether the key found may go.
  return WithKey(key, 0, [&](RegistryStore& store, RegistryStore::KeyId id) -> LONG {
    RegistryStore::KeyId target = 0;
    if (LONG rc = store.OpenPath(id, subKey, false, &target, nullptr)) return rc;
    return store.DeleteKey(target);
  });
}

LONG DeleteTree(HKEY key, const WCHAR* subKey) {
  return WithKey(key, 0, [&](RegistryStore& store, RegistryStore::KeyId id) -> LONG {
    // The second argument tells the store whether the key itself goes too. Without a path only its
    // contents are removed.
    if (!subKey) return store.DeleteTree(id, false);
    RegistryStore::KeyId target = 0;
    if (LONG rc = store.OpenPath(id, subKey, false, &target, nullptr)) return rc;
    // A path that leads back to the key itself is treated like no path: the key stays and only its
    // contents go.
    return store.DeleteTree(target, target != id);
  });
}

}  // namespace

// A null path is allowed here and opens the root key itself under a new handle. The options
// argument has no effect.
LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD, REGSAM access, HKEY* result) {
  return OpenOrCreate(root, View(subKey), false, access, result, nullptr);
}

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result) {
  WideArg path(subKey);
  return OpenOrCreate(root, View(path.get()), false, access, result, nullptr);
}

LONG RegCreateKeyExW(HKEY root, const WCHAR* subKey, DWORD, WCHAR*, DWORD, REGSAM access,
                     const SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition) {
  // Creating needs a path, unlike opening. The class, options and security arguments are ignored.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(root, View(subKey), true, access, result, disposition);
}

LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD, char*, DWORD, REGSAM access,
                     const SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  WideArg path(subKey);
  return OpenOrCreate(root, View(path.get()), true, access, result, disposition);
}

LONG RegCloseKey(HKEY key) {
  // The roots were never allocated, so they must not reach the delete below; closing one simply
  // succeeds.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT)
    return ERROR_SUCCESS;
  if (!key) return ERROR_INVALID_HANDLE;
  // Has to run before the delete, while the handle is still a valid pointer.
  platform::ReleaseRegistryNotifications(key);
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  return QueryValue(key, View(valueName), type, data, dataSize, false);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  WideArg name(valueName);
  return QueryValue(key, View(name.get()), type, data, dataSize, true);
}

LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  return SetValue(key, View(valueName), type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  WideArg name(valueName);
  // Null data goes on unconverted so that SetValue applies its own check of data against size.
  if (!IsStringType(type) || !data) return SetValue(key, View(name.get()), type, data, dataSize);
  // Converts exactly dataSize bytes, terminators included: "Hi" with its terminator is 3 bytes in
  // and 3 units, or 6 bytes, stored.
  std::u16string wide = ToWide(std::string_view(reinterpret_cast<const char*>(data), dataSize));
  return SetValue(key, View(name.get()), type, reinterpret_cast<const BYTE*>(wide.data()),
                  static_cast<DWORD>(wide.size() * 2));
}

LONG RegDeleteValueW(HKEY key, const WCHAR* valueName) { return DeleteValue(key, View(valueName)); }

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  WideArg name(valueName);
  return DeleteValue(key, View(name.get()));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD*, WCHAR* className,
                   DWORD* classLength, FILETIME*) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  std::u16string found;
  // The class outputs are cleared only after the name has been copied, so an error leaves them
  // alone.
  if (LONG rc = EnumKey(key, index, &found)) return rc;
  if (LONG rc = CopyName(found, name, nameLength)) return rc;
  EmptyClass(className, classLength);
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char* className,
                   DWORD* classLength, FILETIME*) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  std::u16string found;
  if (LONG rc = EnumKey(key, index, &found)) return rc;
  // The room is checked against the narrow name, whose length can differ from the stored one.
  if (LONG rc = CopyName(ToNarrow(found), name, nameLength)) return rc;
  EmptyClass(className, classLength);
  return ERROR_SUCCESS;
}

LONG RegEnumKeyW(HKEY key, DWORD index, WCHAR* name, DWORD nameLength) {
  // The length is this function's own copy, so the caller never sees the updated count and finds
  // the end of the name by its terminator.
  return RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD nameLength) {
  return RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD*, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  RegistryStore::Value value;
  if (LONG rc = EnumValue(key, index, &value)) return rc;
  // A name that does not fit ends the call before the type or data is written. When only the data
  // does not fit, name and type have already been handed out.
  if (LONG rc = CopyName(value.name, name, nameLength)) return rc;
  if (type) *type = value.type;
  return CopyData(value.data, data, dataSize);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  RegistryStore::Value value;
  if (LONG rc = EnumValue(key, index, &value)) return rc;
  if (LONG rc = CopyName(ToNarrow(value.name), name, nameLength)) return rc;
  if (type) *type = value.type;
  // Converted before the copy, so dataSize is both checked and reported in narrow bytes.
  if (IsStringType(value.type)) value.data = NarrowData(value.data);
  return CopyData(value.data, data, dataSize);
}

LONG RegQueryInfoKeyW(HKEY key, WCHAR* className, DWORD* classLength, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME*) {
  LONG rc = QueryInfo(key, false, subKeys, maxSubKeyLength, maxClassLength, values,
                      maxValueNameLength, maxValueLength, securityDescriptorSize);
  // The class outputs are touched only on success, as with the other results.
  if (rc == ERROR_SUCCESS) EmptyClass(className, classLength);
  return rc;
}

LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classLength, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME*) {
  LONG rc = QueryInfo(key, true, subKeys, maxSubKeyLength, maxClassLength, values,
                      maxValueNameLength, maxValueLength, securityDescriptorSize);
  if (rc == ERROR_SUCCESS) EmptyClass(className, classLength);
  return rc;
}

LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey) { return DeleteKey(key, subKey); }

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  WideArg path(subKey);
  // get() passes a null path on as null, so DeleteKey can refuse it instead of seeing an empty
  // path.
  return DeleteKey(key, path.get());
}

LONG RegDeleteTreeW(HKEY key, const WCHAR* subKey) { return DeleteTree(key, subKey); }

LONG RegDeleteTreeA(HKEY key, const char* subKey) {
  WideArg path(subKey);
  // Null has to stay null here as well: it selects the form that keeps the key and removes its
  // contents.
  return DeleteTree(key, path.get());
}

}  // namespace win
