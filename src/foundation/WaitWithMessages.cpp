#include "foundation/VersionValues.h"
#include "platform/threading/Wait.h"

// The window layer is headless so far: no thread of this process owns a
// message queue, so there is no input to serve between the waits and the
// wait on the handles is the whole of it.
DWORD WaitWithMessages(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  return win::WaitForMultipleObjects(count, handles, waitAll ? TRUE : FALSE, milliseconds);
}

DWORD WaitWithMessages(HANDLE handle, DWORD milliseconds) {
  return WaitWithMessages(1, &handle, false, milliseconds);
}
