#pragma once
// The shell's special folders and the program's own file name. Every
// special folder lives under $LOADER_HOME, so all state stays under one
// root and each test sees its own.

#include "platform/core/WinTypes.h"

using HMODULE = void*;

namespace win {

inline constexpr int CSIDL_PERSONAL = 0x05;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
inline constexpr int CSIDL_APPDATA = 0x1A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x23;
inline constexpr int CSIDL_WINDOWS = 0x24;
inline constexpr int CSIDL_SYSTEM = 0x25;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x2B;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// PATH receives MAX_PATH characters. 0 on success; unknown ids give
// E_INVALIDARG (0x80070057), a missing folder without CSIDL_FLAG_CREATE
// E_FAIL (0x80004005), both with PATH emptied. Created folders are
// owner-only.
HRESULT SHGetFolderPathA(void* window, int folder, HANDLE token, DWORD flags, char* path);

// With a null module, the full name of the running executable. Returns the
// length copied; a buffer too small gets the name cut to SIZE - 1
// characters and ERROR_INSUFFICIENT_BUFFER, and SIZE is returned.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);

}  // namespace win
