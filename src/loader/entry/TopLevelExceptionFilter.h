#pragma once
// The program's unhandled-exception filter. A processor fault cannot be
// continued here: the filter writes the crash report, logs the exception,
// keeps the log file and answers as the filter it replaced would; the
// process then ends with the signal.

#include "platform/crash/CrashSignals.h"

// "EXCEPTION_ACCESS_VIOLATION" and the like; "UNKNOWN" for other codes.
const char* ExceptionCodeName(DWORD code);

LONG TopLevelExceptionFilter(win::EXCEPTION_POINTERS* pointers);

// Installs the filter, remembering the one it replaces.
void InstallTopLevelExceptionFilter();
// The filter the answer is taken from (tests).
void SetPreviousExceptionFilter(win::LPTOP_LEVEL_EXCEPTION_FILTER filter);
