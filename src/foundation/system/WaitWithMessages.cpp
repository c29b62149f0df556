/*
 * Waits for handles while the calling thread's window messages are still served. A hook set by one
 * thread takes over that thread's any-handle waits; other waits either pump messages here between
 * rounds or fall back to a plain blocking wait.
 */
#include <atomic>
#include <vector>

#include "foundation/system/VersionValues.h"
#include "platform/threading/MessageQueue.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

std::atomic<WaitWithMessagesHook> g_hook{nullptr};
std::atomic<DWORD> g_hookThread{0};

}  // namespace

void SetWaitWithMessagesHook(WaitWithMessagesHook hook) {
  // Stored before the hook, so a thread that sees a newly set hook also finds its owner's id.
  g_hookThread.store(hook ? win::GetCurrentThreadId() : 0);
  g_hook.store(hook);
}

// A thread with a message queue has its messages dispatched while it waits;
// the wait then goes on for the rest of its time. A quit message stays
// queued for the thread's own loop.
DWORD WaitWithMessages(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  WaitWithMessagesHook hook = g_hook.load();
  if (hook && !waitAll && count < win::MAXIMUM_WAIT_OBJECTS && g_hookThread.load() == win::GetCurrentThreadId())
    return hook(count, handles, milliseconds);
  // Pumping adds the message event as one more handle, so one slot must be free; in a wait for
  // all, that event would have to be signalled too.
  if (waitAll || !platform::HasThreadMessageQueue() || count >= win::MAXIMUM_WAIT_OBJECTS)
    return win::WaitForMultipleObjects(count, handles, waitAll ? TRUE : FALSE, milliseconds);
  std::vector<HANDLE> all(handles, handles + count);
  all.push_back(platform::ThreadMessageEvent());
  const ULONGLONG start = win::GetTickCount64();
  bool quit = false;
  int quitCode = 0;
  DWORD result = win::WAIT_TIMEOUT;
  for (;;) {
    DWORD left = milliseconds;
    if (milliseconds != win::INFINITE) {
      ULONGLONG spent = win::GetTickCount64() - start;
      // With 1000 ms asked and 300 spent, the next round waits 700.
      left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
    }
    result = win::WaitForMultipleObjects(quit ? count : count + 1, all.data(), FALSE, left);
    // Index `count` is the message event; any other result, a time-out included, ends the wait.
    if (quit || result != win::WAIT_OBJECT_0 + count) break;
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      if (msg.message == win::WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        break;
      }
      win::DispatchMessageW(&msg);
    }
  }
  // Peeking removed the quit message, so it is posted again with its code.
  if (quit) win::PostQuitMessage(quitCode);
  return result;
}

DWORD WaitWithMessages(HANDLE handle, DWORD milliseconds) {
  return WaitWithMessages(1, &handle, false, milliseconds);
}
