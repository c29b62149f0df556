#pragma once
// A wait that keeps serving the calling thread's message queue: the RPC
// server waits for its client with it, and the thread's messages are
// dispatched meanwhile.

#include "platform/core/WinTypes.h"

// Mode 1 waits for all the handles (looked at in short steps; an
// auto-reset one is taken when found set), any other mode for the first. Every
// message that arrives meanwhile is taken from the queue and dispatched,
// then the wait goes on for the time left. WAIT_OBJECT_0 + index (or the
// result of the wait) when the handles are signalled, WAIT_TIMEOUT (258)
// when the time runs out; INFINITE never times out.
DWORD WaitForObjectsPumpingMessages(int mode, DWORD count, const HANDLE* handles, DWORD timeoutMs);
