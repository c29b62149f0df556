#pragma once
// Process handles that a wait accepts: OpenProcess gives a waitable object
// that becomes signalled when the process ends. One watcher thread per
// program follows every open handle: it polls the processes' pidfds, or,
// where the kernel has no pidfd_open, looks at each process every 250 ms.

#include <cstdint>

#include "platform/core/Handle.h"
#include "platform/core/WinTypes.h"
#include "platform/threading/Event.h"  // SYNCHRONIZE

namespace win {

// A handle (closed with CloseHandle) on the process, for waiting only:
// `desiredAccess` must be SYNCHRONIZE (else null, ERROR_ACCESS_DENIED).
// Null with ERROR_INVALID_PARAMETER when no process has that id. A process
// that ended but was not yet reaped gives a handle that is signalled.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

}  // namespace win

namespace platform {

// Makes later OpenProcess calls look at their processes every 250 ms
// instead of through pidfds, as on a kernel without pidfd_open (tests).
void SetProcessWatchPollingForTesting(bool polling);

}  // namespace platform
