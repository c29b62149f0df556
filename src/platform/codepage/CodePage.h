#pragma once
// Code-page conversions of the Win32 shape: MultiByteToWideChar,
// WideCharToMultiByte and the ANSI code page.
//
// The process ANSI code page is UTF-8 (65001) unless the environment variable
// LOADER_ACP names another; file names and terminals on Linux are UTF-8.
// Windows-1252 goes through the built-in table (Cp1252Table.h), UTF-8 through
// our own codec, every other code page through iconv.

#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"

namespace win {

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_SYMBOL = 42;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_COMPOSITE = 0x00000002;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

inline constexpr DWORD WC_DISCARDNS = 0x00000010;
inline constexpr DWORD WC_SEPCHARS = 0x00000020;
inline constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// The process ANSI code page (LOADER_ACP, default 65001), read on first use.
UINT GetACP();
// The OEM code page that goes with the ANSI code page.
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);

// Converts cbMultiByte bytes (-1: up to and including the terminator) to
// UTF-16. cchWideChar 0 asks for the size. Returns the units written or
// needed, 0 on failure with the last error set: ERROR_INVALID_PARAMETER,
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS or
// ERROR_NO_UNICODE_TRANSLATION (invalid input with MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte,
                        int cbMultiByte, WCHAR* wideChar, int cchWideChar);

// Converts cchWideChar units (-1: up to and including the terminator) to the
// code page. Characters the code page cannot hold become the default
// character (the given one, else "?") and set *usedDefaultChar. For UTF-8 and
// UTF-7 both of those must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wideChar,
                        int cchWideChar, char* multiByte, int cbMultiByte,
                        const char* defaultChar, BOOL* usedDefaultChar);

}  // namespace win

namespace platform {

// Sets the process ANSI code page (start-up and tests); false, and nothing
// changed, for a code page that is not valid.
bool SetAnsiCodePage(UINT codePage);

// The calling thread's ANSI code page (CP_THREAD_ACP): the thread's own
// override when set, else the process ANSI code page. 0 clears the override;
// false for a code page that is not valid.
bool SetThreadAnsiCodePage(UINT codePage);
UINT ThreadAnsiCodePage();

// Resolves CP_ACP, CP_OEMCP, CP_MACCP and CP_THREAD_ACP to a real number.
UINT ResolveCodePage(UINT codePage);

}  // namespace platform
