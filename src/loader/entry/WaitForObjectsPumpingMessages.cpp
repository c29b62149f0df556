#include "loader/entry/WaitForObjectsPumpingMessages.h"

#include <vector>

#include "platform/threading/MessageQueue.h"
#include "platform/threading/Wait.h"

namespace {

void DispatchWaitingMessages() {
  win::MSG message;
  while (win::PeekMessageW(&message, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&message);
}

// The time left of the wait; 0 once it has run out. The tick counter may
// wrap between start and now.
DWORD TimeLeft(DWORD start, DWORD timeoutMs) {
  if (timeoutMs == win::INFINITE) return win::INFINITE;
  const DWORD elapsed = win::GetTickCount() - start;
  return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

// Each handle in turn without waiting; an auto-reset object found
// signalled is taken even when a later one is not.
bool AllSignalled(DWORD count, const HANDLE* handles) {
  for (DWORD i = 0; i < count; ++i)
    if (win::WaitForSingleObject(handles[i], 0) != win::WAIT_OBJECT_0) return false;
  return true;
}

}  // namespace

DWORD WaitForObjectsPumpingMessages(int mode, DWORD count, const HANDLE* handles, DWORD timeoutMs) {
  if (count >= win::MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) return win::WAIT_FAILED;
  const bool waitAll = mode == 1 && count > 0;
  std::vector<HANDLE> waited(handles, handles + count);
  waited.push_back(platform::ThreadMessageEvent());
  const DWORD start = win::GetTickCount();
  for (;;) {
    const DWORD left = TimeLeft(start, timeoutMs);
    DWORD result;
    if (waitAll) {
      // All handles, or a message: the handles are looked at in short
      // steps between looks at the queue.
      if (AllSignalled(count, handles)) return win::WAIT_OBJECT_0;
      if (left == 0) return win::WAIT_TIMEOUT;
      const DWORD step = left < 20 ? left : 20;
      if (win::WaitForSingleObject(waited.back(), step) == win::WAIT_OBJECT_0) DispatchWaitingMessages();
      continue;
    }
    result = win::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, left);
    if (result == win::WAIT_OBJECT_0 + count) {
      DispatchWaitingMessages();
      if (TimeLeft(start, timeoutMs) == 0) return win::WAIT_TIMEOUT;
      continue;
    }
    return result;
  }
}
