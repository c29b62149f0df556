/*
 * Stops a thread by signalling it, waiting up to the timeout and logging the outcome before the
 * base class finishes the stop.
 */
#include "device_connection/file_access/client/ThreadEx.h"

#include "logging/debuglog/DebugLog.h"
#include "platform/threading/Wait.h"

void ThreadEx::Stop(int32_t timeoutMs) {
  HANDLE handle = ThreadHandle();
  // Without a handle there is nothing to signal or wait for.
  if (!handle) return;
  const DWORD id = ThreadId();
  const auto handleValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  DebugLog(4, "Thread::Stop() - stopping thread Id=0x%X, Handle=0x%lX", id, handleValue);
  SignalStop();
  // A timeout of -1 converts to 0xFFFFFFFF, the Win32 value for an unlimited wait.
  if (win::WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs)) != win::WAIT_OBJECT_0)
    DebugLogW(1, u"ThreadEx::Stop() - hung thread Id=0x%X, Handle=0x%lX, timeout=%d ms", id, handleValue, timeoutMs);
  else
    DebugLog(4, "Thread::Stop() - stopped thread Id=0x%X, Handle=0x%lX", id, handleValue);
  // The thread has ended (or is given up): the base only closes the handle.
  Thread::Stop(0);
}
