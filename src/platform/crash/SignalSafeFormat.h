#pragma once
// printf-style formatting that is safe inside a signal handler: no locale,
// no allocation, no locks. Only what the crash report prints is understood:
// flags "-" and "0", a width, a precision for %s, the length modifiers
// h, hh, l, ll and I64, and the conversions d i u x X s c p %.

#include <cstdarg>
#include <cstddef>

namespace platform {

// Writes at most size-1 characters and a terminating zero (size > 0);
// returns the number written, without the terminator.
size_t SignalSafeFormatV(char* buffer, size_t size, const char* format, va_list args);
size_t SignalSafeFormat(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace platform
