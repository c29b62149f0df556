#pragma once
// Waits on events and threads with Win32 results, sleeps and tick counts.

#include "platform/core/LastError.h"  // WAIT_TIMEOUT
#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);

// Waits for any one of 1..64 handles (waitAll must be FALSE: the system
// never waits for all). Returns WAIT_OBJECT_0 + index of the first
// signalled handle, WAIT_TIMEOUT, WAIT_IO_COMPLETION when an alertable wait
// ran queued APCs, or WAIT_FAILED (ERROR_INVALID_PARAMETER for a bad count
// or waitAll, ERROR_INVALID_HANDLE for a handle that cannot be waited on).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);

void Sleep(DWORD milliseconds);
// WAIT_IO_COMPLETION when an alertable sleep ran queued APCs, else 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// Milliseconds since an arbitrary start (monotonic).
DWORD GetTickCount();
ULONGLONG GetTickCount64();

}  // namespace win

namespace platform {

// The kernel's timer tick in whole milliseconds, rounded up (the resolution
// of the coarse monotonic clock); 4 when it cannot be read. A wait whose
// time-out falls before the next tick makes its timer the processor's
// next event, so arming and cancelling it reprograms the timer hardware:
// cheap on bare metal, a trap to the host in a virtual machine.
uint32_t TimerTickMilliseconds();

// A short wait of at least `floor` milliseconds that ends past the next
// timer tick, so arming it never makes it the processor's next timer
// event (computed once).
uint32_t PastNextTickMilliseconds(uint32_t floor = 2);

}  // namespace platform
