#pragma once
// The symbol handler the call-stack dump binds at run time, in the shape
// of DbgHelp: module base, symbol and source line of an address in this
// process, answered from the ELF and DWARF data of the loaded modules
// through libdw (elfutils).

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD SYMOPT_UNDNAME = 0x00000002;
inline constexpr DWORD SYMOPT_DEFERRED_LOADS = 0x00000004;
inline constexpr DWORD SYMOPT_LOAD_LINES = 0x00000010;

enum ADDRESS_MODE : DWORD { AddrMode1616, AddrMode1632, AddrModeReal, AddrModeFlat };

struct ADDRESS64 {
  DWORD64 Offset;
  WORD Segment;
  ADDRESS_MODE Mode;
};

struct STACKFRAME64 {
  ADDRESS64 AddrPC;
  ADDRESS64 AddrReturn;
  ADDRESS64 AddrFrame;
  ADDRESS64 AddrStack;
  ADDRESS64 AddrBStore;
  void* FuncTableEntry;
  DWORD64 Params[4];
  BOOL Far;
  BOOL Virtual;
  DWORD64 Reserved[3];
};

struct IMAGEHLP_SYMBOL64 {
  DWORD SizeOfStruct;
  DWORD64 Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength;  // room in Name, in characters
  char Name[1];
};

struct IMAGEHLP_LINE64 {
  DWORD SizeOfStruct;
  void* Key;
  DWORD LineNumber;
  char* FileName;  // owned by the symbol handler; valid until the next call
  DWORD64 Address;
};

using SymInitializeFn = BOOL (*)(HANDLE process, const char* searchPath, BOOL invadeProcess);
using SymGetOptionsFn = DWORD (*)();
using SymSetOptionsFn = DWORD (*)(DWORD options);
using SymGetModuleBaseFn = DWORD64 (*)(HANDLE process, DWORD64 address);
using SymGetSymFromAddrFn = BOOL (*)(HANDLE process, DWORD64 address, DWORD64* displacement,
                                     IMAGEHLP_SYMBOL64* symbol);
using SymGetLineFromAddrFn = BOOL (*)(HANDLE process, DWORD64 address, DWORD* displacement,
                                      IMAGEHLP_LINE64* line);
using SymCleanupFn = BOOL (*)(HANDLE process);

}  // namespace win

namespace platform {

// The entry points of the bound symbol library; a missing one is null.
struct DbgHelpLibrary {
  const char* path;  // the file the symbol back-end was loaded from
  win::SymInitializeFn SymInitialize;
  win::SymGetOptionsFn SymGetOptions;
  win::SymSetOptionsFn SymSetOptions;
  win::SymGetModuleBaseFn SymGetModuleBase;
  win::SymGetSymFromAddrFn SymGetSymFromAddr;
  win::SymGetLineFromAddrFn SymGetLineFromAddr;
  win::SymCleanupFn SymCleanup;
};

// Binds the symbol library ("DbgHelp.dll"); null with the last error
// ERROR_MOD_NOT_FOUND (126) when the back-end is not available.
const DbgHelpLibrary* LoadDbgHelp();
void FreeDbgHelp(const DbgHelpLibrary* library);

// For tests of the callers: makes LoadDbgHelp fail as when the back-end is
// missing.
void SetDbgHelpAvailable(bool available);

}  // namespace platform
