#pragma once
// The unhandled-exception filter on Linux: handlers for the fault signals
// run on an alternate signal stack, turn the signal into an exception
// record and register context, call the installed filter once and then let
// the process end with the signal's default action. A fault is never
// continued after the report.

#include <csignal>
#include <cstdint>

#include "platform/crash/ExceptionRecord.h"

namespace win {

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS*);

// Installs the filter (null removes it) and, on the first call, the signal
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT; gives
// the alternate signal stack to the calling thread. Returns the previous
// filter.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

}  // namespace win

namespace platform {

// Gives the calling thread an alternate signal stack when it has none, so a
// stack overflow on it can still be reported. Worker threads call it when
// they start; the stack is freed when the thread ends.
void EnsureAltSignalStack();

// True while a fault signal's handler runs in this process: work that may
// allocate or lock (reading files' version resources) is left out then.
bool InFaultSignalHandler();

// The exception code a signal stands for. faultAddress and stackPointer
// tell a stack overflow (a fault just below the stack pointer) from another
// access violation.
DWORD ExceptionCodeForSignal(int signal, int code, uintptr_t faultAddress, uintptr_t stackPointer);

// Fills the exception record and context from a signal's information and
// the interrupted thread's machine context (a ucontext_t).
void ExceptionFromSignal(int signal, const siginfo_t* info, const void* ucontext,
                         win::EXCEPTION_RECORD& record, win::CONTEXT& context);

}  // namespace platform
