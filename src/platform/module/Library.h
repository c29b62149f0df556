#pragma once
// Run-time binding of shared libraries (LoadLibrary, GetProcAddress,
// FreeLibrary) over dlopen.
//
// A Windows library name "X.dll" stands for the project's "libX.so". Only
// libraries inside a trusted folder are ever loaded: the program's own
// folder, the folders listed in $LOADER_LIBRARY_PATH (absolute paths,
// separated by ":") and folders added with platform::TrustLibraryFolder.
// A bare name is looked up in those folders only, never in the current
// folder or through the system's search; a path is loaded only when it is
// absolute and, with every link resolved, lies inside a trusted folder.
//
// A library may carry a string table (the stand-in for its resource
// section): an exported array "LoaderStringTable" of LoaderStringTableEntry
// ending with a null text. It is registered for LoadString while the
// library is loaded.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/module/Module.h"  // ERROR_MOD_NOT_FOUND

using HMODULE = void*;
using FARPROC = void (*)();

extern "C" {
struct LoaderStringTableEntry {
  uint32_t id;
  const char16_t* text;
};
}

namespace win {

inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Null with ERROR_MOD_NOT_FOUND when no such library is found in a trusted
// folder or it cannot be loaded, ERROR_ACCESS_DENIED for a path outside the
// trusted folders or a relative path, ERROR_INVALID_PARAMETER for null or
// an empty name. Each successful call adds one reference.
HMODULE LoadLibraryA(const char* name);
HMODULE LoadLibraryW(const WCHAR* name);
// Null with ERROR_PROC_NOT_FOUND when the library has no such export,
// ERROR_INVALID_HANDLE for a handle that LoadLibrary did not give.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Drops one reference; the library is unloaded with the last one. False
// with ERROR_INVALID_HANDLE for a handle that LoadLibrary did not give.
BOOL FreeLibrary(HMODULE module);

}  // namespace win

namespace platform {

// The file a library name stands for: "X.dll" (any letter case) becomes
// "libX.so" in the same folder; other names are kept.
std::string LibraryFileName(const std::string& name);
// Adds a folder (absolute; links resolved) to the trusted ones; false for
// a relative or missing folder.
bool TrustLibraryFolder(const std::string& folder);
// Loads the one library `name` stands for from `folder`, without trusting
// the folder afterwards. The folder must be absolute and exist, and neither
// it (links resolved) nor the library may be writable by others; the
// library must lie inside it. Null with ERROR_ACCESS_DENIED when a check
// fails, ERROR_MOD_NOT_FOUND when there is no such library, as LoadLibrary
// otherwise; FreeLibrary releases it.
HMODULE LoadLibraryFromFolder(const std::string& folder, const char* name);

}  // namespace platform
