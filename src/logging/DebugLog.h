#pragma once
// The levelled debug logger of the device libraries: free functions on the
// one process-wide logger. Levels: 0 and 1 error, 2 warning, 3 notice,
// 4 information, 5 the logger's report of an invalid log call (passes every
// threshold), 6 entry and exit traces, 7 data traces.
//
// Every call checks its format and arguments before formatting, so a bad
// pointer gives a diagnostic line instead of a crash. None of them throws.

#include <cstdint>

#include "platform/core/WinTypes.h"

// Log calls. Narrow formats take narrow texts; in wide formats %s takes a
// wide text and %S a narrow one.
void DebugLog(int32_t level, const char* format, ...);
void DebugLogW(int32_t level, const WCHAR* format, ...);

// The calling thread's name for the thread report; both may be called at
// any time from any thread, and do nothing once the registry is destroyed.
void DebugLogRegisterThread(const char* name);
void DebugLogUnregisterThread();
