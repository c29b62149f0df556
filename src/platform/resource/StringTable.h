#pragma once
// String tables of modules, LoadString-style. Our binaries carry no
// resource sections: the code that stands for a module (the program, a
// language library) registers its table, and LoadString reads from it.

#include <map>
#include <string>

#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"

using HMODULE = void*;

namespace win {

inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Copies the text of `id` cut to size - 1 characters and terminated;
// returns the characters copied, 0 when the module has no such text (last
// error ERROR_RESOURCE_NAME_NOT_FOUND) or the buffer has no room.
int LoadStringW(HMODULE module, UINT id, WCHAR* buffer, int size);
// The same in the process code page.
int LoadStringA(HMODULE module, UINT id, char* buffer, int size);

}  // namespace win

namespace platform {

// Gives `module` its string table (replacing one registered before).
void RegisterStringTable(HMODULE module, std::map<UINT, std::u16string> table);
void UnregisterStringTable(HMODULE module);

}  // namespace platform
