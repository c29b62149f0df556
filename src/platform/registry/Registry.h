#pragma once
// The Win32 registry calls the system makes, over our own store (an SQLite
// database per LOADER_HOME, see RegistryStore.h). Narrow forms take text in
// the process code page and convert it; string values (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) are kept as UTF-16 whichever form wrote them.

#include <cstddef>
#include <cstdint>

#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"

// An open key: a handle made by RegOpenKeyEx/RegCreateKeyEx and closed by
// RegCloseKey, or one of the predefined roots below.
struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

namespace win {

struct FILETIME;
struct SECURITY_ATTRIBUTES;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results particular to the registry.
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_NOACCESS = 998;

// Every call returns a Win32 error code (0 on success); like Win32 they
// leave the thread's last error alone. Paths are split at "\"; key and value names
// compare without regard to case and keep the case they were created with.

LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY root, const WCHAR* subKey, DWORD reserved, WCHAR* className,
                     DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                     HKEY* result, DWORD* disposition);
LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, char* className,
                     DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                     HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// A null data pointer with a size asks for the size; a buffer too small
// gives ERROR_MORE_DATA with the needed size.
LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);
LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type,
                    const BYTE* data, DWORD dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                    const BYTE* data, DWORD dataSize);
LONG RegDeleteValueW(HKEY key, const WCHAR* valueName);
LONG RegDeleteValueA(HKEY key, const char* valueName);

// Sub-keys come sorted without regard to case, values in the order they
// were created; past the end gives ERROR_NO_MORE_ITEMS. The last-write time
// is not kept and the time argument is left alone.
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   WCHAR* className, DWORD* classLength, FILETIME* lastWrite);
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   char* className, DWORD* classLength, FILETIME* lastWrite);
LONG RegEnumKeyW(HKEY key, DWORD index, WCHAR* name, DWORD nameLength);
LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD nameLength);
LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);

// Lengths are in characters without the terminator (of the narrow form for
// the narrow call); the longest value data in bytes as the form reads it.
LONG RegQueryInfoKeyW(HKEY key, WCHAR* className, DWORD* classLength, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                      DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME* lastWrite);
LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classLength, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                      DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME* lastWrite);

// RegDeleteKey removes a key without sub-keys (ERROR_ACCESS_DENIED
// otherwise); RegDeleteTree removes the key's values and sub-keys and, with
// a sub-key path, that key itself.
LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey);
LONG RegDeleteKeyA(HKEY key, const char* subKey);
LONG RegDeleteTreeW(HKEY key, const WCHAR* subKey);
LONG RegDeleteTreeA(HKEY key, const char* subKey);

}  // namespace win
