#pragma once
// Manual- and auto-reset events, unnamed or named. A named event is shared
// by every process of the user that creates or opens the same name: its
// state lives in a small POSIX shared-memory object (mode 0600) with a
// shared futex word, so "set twice before a wait" still gives one wake.
//
// Names persist on Linux until unlinked. Every process that holds the
// event is counted in the shared object; the process whose CloseHandle
// drops the last count unlinks the name. Counts of processes that died are
// pruned whenever the name is opened, so a crash leaves nothing behind that
// a later create would mistake for a live event.

#include "platform/core/SecurityAttributes.h"
#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

// Creates the event, or opens the existing one of that name (then the last
// error is ERROR_ALREADY_EXISTS and the two flags are ignored). Null on
// failure: ERROR_ACCESS_DENIED for a name held by another user or with
// open permissions, ERROR_INVALID_HANDLE for a damaged shared object.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char* name);

// Opens an existing named event; null with ERROR_FILE_NOT_FOUND when no
// event of that name exists, ERROR_INVALID_PARAMETER for a null name.
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, const char* name);

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

}  // namespace win

namespace platform {

// The event's state-change count: it moves on every set. 0 for a handle
// that is not an event.
uint32_t EventStateChanges(HANDLE event);

// Sleeps until the event's state-change count differs from `seen`, or the
// time passes, taking no signal. The watcher stands by for the event's
// other waiters: a set wakes it only when no other thread waits on the
// event, so a thread that waited on it and leaves without taking the
// signal must look again. True when the count moved.
bool WatchEventOnStandby(HANDLE event, uint32_t seen, DWORD milliseconds);

// Moves the event's state-change count and wakes every waiter and watcher,
// without setting the event. False for a handle that is not an event.
bool NudgeEvent(HANDLE event);

// A taker of the event (a thread that waits on it again and again) says
// it will be back: from now on a set that finds nobody waiting wakes no
// watcher on standby either, until WakeEventStandby. The setter calls that
// when its signal has waited too long for the taker. False for a handle
// that is not an event.
bool DeferEventStandby(HANDLE event);
bool WakeEventStandby(HANDLE event);

// Unlinks a named event's name now: the holders keep the event, but no
// process can open it by name any more (OpenEventA then fails with
// ERROR_FILE_NOT_FOUND). False for an unnamed event or a name already gone.
bool UnlinkEventName(HANDLE event);

}  // namespace platform
