#pragma once
// The crash report: a text report ("<place>_ERRORLOG.TXT") with the
// exception, the machine state, the raw stack and the loaded modules, and a
// minidump ("<place>_CRASH.DMP") beside it. Written at most once per
// process; the engine's exception filters and the unhandled-exception
// filter call it with the place "Loader".

#include "platform/crash/ExceptionRecord.h"

// Always EXCEPTION_EXECUTE_HANDLER (1). Writes the report when the code is
// one of the crash codes (processor faults, not C++ exceptions).
LONG CrashReportFilter(win::EXCEPTION_POINTERS* pointers, const char* place);

// Always 0. Writes the report and the minidump the first time it is called
// in the process; later calls return at once. Safe inside a signal handler.
LONG WriteCrashReport(win::EXCEPTION_POINTERS* pointers, const char* place);

// "an Access Violation" and the like; "an Unknown exception type" for a
// code without a name.
const char* GetExceptionName(DWORD code);

// True for the 20 codes that CrashReportFilter reports.
bool IsCrashExceptionCode(DWORD code);
