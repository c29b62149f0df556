#pragma once
// Expansion of "%NAME%" references to environment variables. A name is
// looked up exactly first, then without regard to case as Windows does;
// references to unknown variables and a "%" without its partner stay as
// written.

#include "platform/core/WinTypes.h"

namespace win {

// Returns the characters needed for the expansion with its terminator; the
// buffer is written only when that fits `size` (else it is left alone and
// the larger number tells the caller). 0 with ERROR_INVALID_PARAMETER for a
// null source.
DWORD ExpandEnvironmentStringsA(const char* source, char* buffer, DWORD size);
DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* buffer, DWORD size);

}  // namespace win
