#pragma once
// The argument check of every levelled log call: walks the printf-style
// format, works out the type of every argument it will consume and probes
// each pointer, so a null or dangling text pointer or a corrupt format gives
// a report instead of a crash. An invalid call is replaced by the report
// "Invalid log entry - ..." at level 5.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/core/WinTypes.h"

// True when the call is valid; otherwise queues the report. The format is
// wide (narrow calls convert theirs first and pass wideFormat false, so %s
// still means a narrow text); a null or unreadable format is invalid. The
// argument list is copied, the caller's stays untouched.
// formatIsOwnCopy: the format is the caller's own converted copy (a narrow
// call probed the original), so it is not probed again.
bool DebugLogCheckArguments(int32_t level, const WCHAR* format, va_list args, uint32_t messageId,
                            const WCHAR* userText, bool wideFormat, bool formatIsOwnCopy = false);

// Formats into buffer (at most size - 1 characters, terminated) after the
// check, at level 3; an invalid call leaves the buffer untouched.
void SafeFormatW(WCHAR* buffer, size_t size, const WCHAR* format, ...);
void SafeFormatWV(WCHAR* buffer, size_t size, const WCHAR* format, va_list args);
