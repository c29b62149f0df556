#pragma once
// The cabinet library is built in: "loading" it hands out a table of its
// calls by name, the way the system binds the library at run time. Nothing
// is loaded from disk. Tests can make the library, or one of its entries,
// absent.

namespace platform::cabinet {

using CabinetModule = const void*;
using CabinetProc = void (*)();

// Null when the library is absent.
CabinetModule LoadCabinetLibrary();
// Null for a name the library does not export, or one made absent.
CabinetProc GetCabinetProcAddress(CabinetModule module, const char* name);
void FreeCabinetLibrary(CabinetModule module);

// Test hooks; both stay until reset.
void SetCabinetLibraryAbsent(bool absent);
// Null or empty: every entry present again.
void SetCabinetEntryAbsent(const char* name);

}  // namespace platform::cabinet
