#include "device_connection/DeviceInterfaces.h"
#include "foundation/system/VersionValues.h"
#include "platform/threading/Wait.h"

// Foundation's wait serves the thread's window messages; once threads own
// message queues it pumps them without this changing.
int32_t wait_pumping_messages(uint32_t count, const HANDLE* events, uint32_t timeoutMs) {
  if (count == 0 || count > 32 || !events) return -1;
  DWORD result = WaitWithMessages(count, events, false, timeoutMs);
  if (result < win::WAIT_OBJECT_0 + count) return static_cast<int32_t>(result - win::WAIT_OBJECT_0) + 1;
  if (result >= win::WAIT_ABANDONED_0 && result < win::WAIT_ABANDONED_0 + count)
    return static_cast<int32_t>(result - win::WAIT_ABANDONED_0) + 1;
  if (result == win::WAIT_TIMEOUT) return 0;
  if (result == win::WAIT_IO_COMPLETION) return -2;
  return -1;
}
