#pragma once
// Reads of ini files, GetPrivateProfileString-style. Sections and keys
// match without regard to case; values lose surrounding blanks and one
// pair of surrounding quotes. A file name with "\" separators is accepted;
// when the exact name is missing, a case-insensitive match in its folder
// is used. Files in UTF-8 (with or without BOM), UTF-16LE with BOM, or the
// process code page are read.

#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"

namespace win {

// A null section lists the section names, a null key the keys of the
// section, each terminated and the list ended by a second terminator.
// Returns the characters copied without the final terminator; output that
// does not fit is cut to size - 1 (size - 2 for lists). A missing key or
// file gives the default without its trailing blanks (last error
// ERROR_FILE_NOT_FOUND for a missing file).
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* buffer, DWORD size, const char* fileName);
DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultValue,
                               WCHAR* buffer, DWORD size, const WCHAR* fileName);

// The value read as a decimal number (leading blanks, an optional "-",
// digits up to the first other character; 0 when there are none), or the
// default when the key or file is missing.
UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue,
                           const char* fileName);
UINT GetPrivateProfileIntW(const WCHAR* section, const WCHAR* key, INT defaultValue,
                           const WCHAR* fileName);

// Writes KEY = VALUE into SECTION (both matched without regard to case; a
// missing section is added at the end, a missing key at the end of its
// section). A null value deletes the key, a null key the whole section.
// The file (UTF-8, created owner-only when missing) is replaced as a whole,
// so a failed write leaves it as it was. Texts holding a line break, and
// sections holding "]", are refused (ERROR_INVALID_PARAMETER).
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName);

}  // namespace win
