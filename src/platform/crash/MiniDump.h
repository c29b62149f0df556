#pragma once
// A minimal minidump in the standard MDMP layout: header, system
// information, the faulting thread with its context and stack, the loaded
// modules and the exception. Written with plain system calls so that a
// crash handler may call it.

#include "platform/crash/ExceptionRecord.h"

namespace win {

enum MINIDUMP_TYPE : DWORD { MiniDumpNormal = 0 };

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  EXCEPTION_POINTERS* ExceptionPointers;
  BOOL ClientPointers;
};

inline constexpr DWORD MINIDUMP_SIGNATURE = 0x504D444D;  // "MDMP"
inline constexpr DWORD MINIDUMP_VERSION = 0xA793;
inline constexpr DWORD ThreadListStream = 3;
inline constexpr DWORD ModuleListStream = 4;
inline constexpr DWORD ExceptionStream = 6;
inline constexpr DWORD SystemInfoStream = 7;
inline constexpr DWORD MINIDUMP_CONTEXT_AMD64_SIZE = 1232;

// Writes the dump of the calling process to the open file descriptor
// (from its current start). The exception information may be null; then
// the dump has no exception stream and the thread's context is empty.
// The process handle, user streams and callback of the Win32 call have no
// meaning here and are not taken.
BOOL MiniDumpWriteDump(DWORD processId, int file, MINIDUMP_TYPE type,
                       const MINIDUMP_EXCEPTION_INFORMATION* exception);

}  // namespace win
