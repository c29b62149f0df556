#pragma once
// The structured-exception records the crash report reads. A processor fault
// arrives on Linux as a signal; the crash handler turns it into these, with
// the register context in its x86-64 names.

#include <cstdint>

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr DWORD EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
inline constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
inline constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
inline constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004;
inline constexpr DWORD STATUS_NO_MEMORY = 0xC0000017;
inline constexpr DWORD STATUS_DLL_INIT_FAILED = 0xC0000142;
inline constexpr DWORD DBG_CONTROL_C = 0x40010005;
inline constexpr DWORD DBG_CONTROL_BREAK = 0x40010008;
// What abort() raises: the program ended itself.
inline constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015;
// The code of a C++ exception thrown through the structured-exception path.
inline constexpr DWORD EXCEPTION_CPP = 0xE06D7363;

inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 1;
inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// Filter results.
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

// Register context of the faulting thread (x86-64).
struct CONTEXT {
  DWORD64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  DWORD EFlags;
  WORD SegCs, SegSs, SegDs, SegEs, SegFs, SegGs;
};

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  // For an access violation: [0] 0 read / 1 write, [1] the address.
  uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};

}  // namespace win
