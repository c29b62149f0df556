#pragma once
// Threads: creation through a start gate (CREATE_SUSPENDED holds the new
// thread until ResumeThread, so its priority is in place before the body
// runs), the Win32 priority scale, thread ids and per-thread APC queues.

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using ThreadStartRoutine = unsigned (*)(void* argument);
using PAPCFUNC = void (*)(uintptr_t data);

// The C runtime's thread creation: returns the thread handle, or null with
// errno set (EAGAIN, EINVAL) when the thread cannot be made. The security
// argument is accepted for shape and ignored; stackSize 0 is the default.
HANDLE BeginThreadEx(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                     unsigned initFlags, DWORD* threadId);

// Lets a suspended thread run; returns the previous suspend count (0 or 1),
// or (DWORD)-1 for a handle that is not a thread.
DWORD ResumeThread(HANDLE thread);

// The priority is kept on the thread object and applied to the Linux thread
// as a nice value where the process may do so; raising above normal usually
// needs privileges and is then only recorded.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// The exit code, or STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The Linux thread id of the calling thread (unique among running threads
// of the machine, printable as Win32 ids are).
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);

// The calling thread's own object; like the Win32 pseudo handle it needs
// no CloseHandle. Threads not made by BeginThreadEx get one on first use.
HANDLE GetCurrentThread();

// Queues a call to run on the target thread at its next alertable wait.
BOOL QueueUserAPC(PAPCFUNC function, HANDLE thread, uintptr_t data);

}  // namespace win
