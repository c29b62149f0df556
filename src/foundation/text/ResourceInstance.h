#pragma once
// The resource instance: the module whose string table the program's texts
// come from. It is the program itself until start-up points it at a loaded
// language library. The program's own table (English, language 1033) is
// compiled in and registered by RegisterProgramStrings.

#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/resource/StringTable.h"

// The program's own module handle.
HMODULE GetProgramModule();
// The module texts are read from; the program until SetResourceInstance.
HMODULE GetResourceInstance();
// Null gives the program back its place.
void SetResourceInstance(HMODULE module);

// Registers the compiled-in table with the program's module, replacing any
// table it had. False (and nothing registered) when the table cannot be
// read; the fault is logged to standard error. Start-up calls it once;
// tests call it too.
bool RegisterProgramStrings();

// The text `id` of the resource instance (at most 2047 characters); returns
// its length, 0 with an empty string when the instance has no such text.
size_t LoadResourceString(UINT id, std::string* out);
size_t LoadResourceStringW(UINT id, std::u16string* out);
