#pragma once
// Handles of the modules (the program and its shared libraries) loaded in
// the process. A handle stands for a loaded object and stays valid while it
// is loaded; asking for one adds no reference.

#include <string>

#include "platform/core/WinTypes.h"

using HMODULE = void*;

namespace win {

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;

// Null: the program itself. A name with a separator ("\" or "/") is
// matched against the full paths of the loaded objects, any other name
// against their file names without regard to case, with ".so" added when
// the name has no extension. Null with ERROR_MOD_NOT_FOUND when no loaded
// object matches. "X.dll" also matches the loaded "libX.so".
HMODULE GetModuleHandleA(const char* name);
HMODULE GetModuleHandleW(const WCHAR* name);

}  // namespace win

namespace platform {

// The full path of a loaded module (the program for a null handle); false
// for a handle that names no loaded object.
bool ModuleFileName(HMODULE module, std::string& path);

}  // namespace platform
