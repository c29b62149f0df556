#pragma once
// Thread message queues: a queue per thread, made on first use (any
// PeekMessageW or GetMessageW of the thread, or MakeThreadMessageQueue);
// any thread posts to a thread id, the owner gets and dispatches. Only
// thread messages exist: there are no windows.

#include <cstdint>
#include <functional>

#include "platform/core/WinTypes.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

namespace win {

struct MSG {
  void* hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT for the calling thread.
void PostQuitMessage(int exitCode);
// Takes (or looks at) the first message in the range (0, 0: any).
BOOL PeekMessageW(MSG* msg, void* hwnd, UINT minimum, UINT maximum, UINT remove);
// Waits for a message: FALSE for WM_QUIT, TRUE otherwise.
BOOL GetMessageW(MSG* msg, void* hwnd, UINT minimum, UINT maximum);
// Hands a thread message to the thread's handler (none: nothing).
LRESULT DispatchMessageW(const MSG* msg);

}  // namespace win

namespace platform {

void MakeThreadMessageQueue();
bool HasThreadMessageQueue();
// An event of the calling thread's queue that is set while messages wait
// (the queue is made when missing); the caller does not close it.
HANDLE ThreadMessageEvent();
// Waits up to the time for a message to arrive in the calling thread's
// queue: true when one waits.
bool WaitForThreadMessage(DWORD milliseconds);

// What DispatchMessageW does with the calling thread's messages.
using ThreadMessageHandler = std::function<LRESULT(const win::MSG&)>;
void SetThreadMessageHandler(ThreadMessageHandler handler);

// Called, on the posting thread and outside the queue's lock, each time a
// message is queued for the calling thread: an event loop of another kind
// that owns the thread uses it to wake up and drain the queue. Null removes
// it; it leaves with the thread.
using ThreadMessageWaker = std::function<void()>;
void SetThreadMessageWaker(ThreadMessageWaker waker);

}  // namespace platform
