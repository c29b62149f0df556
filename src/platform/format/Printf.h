#pragma once
// printf-style formatting in the Microsoft dialect, for narrow and UTF-16
// formats: "%I64d", "%s" is text of the format's own width and "%S" of the
// other (converted through the ANSI code page), "%hs" is always narrow and
// "%ls" always wide; "l" is 32 bits; "%p" is the pointer in upper-case hex
// digits. An unknown conversion is copied to the output as it stands.

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"

namespace win {

// Writes at most `count` units. Returns the length when it is below count
// (terminated), count when the output is exactly count units (not
// terminated), and -1 when it does not fit (count units written) or for a
// null format. A null buffer with count 0 gives the length needed.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// The length the output needs, without terminator; -1 for a null format.
int _vscprintf(const char* format, va_list args);
int _vscwprintf(const WCHAR* format, va_list args);

}  // namespace win

namespace platform {

// The whole output, without a length limit.
std::string VFormat(const char* format, va_list args);
std::u16string VFormat(const WCHAR* format, va_list args);
std::string Format(const char* format, ...);
std::u16string Format(const WCHAR* format, ...);

}  // namespace platform
