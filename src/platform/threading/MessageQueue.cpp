/*
 * Gives a thread an in-process message queue that other threads find through a table of weak
 * pointers keyed by thread id. A post looks the queue up under the table lock, lets that lock go,
 * then appends under the queue's own lock and signals the queue's event. The owner creates its
 * queue on first use, takes messages out with PeekMessageW or sleeps on the event in GetMessageW,
 * and passes them to its handler. The table lock and a queue's lock are not held together, so they
 * have no order to keep.
 */
#include "platform/threading/MessageQueue.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/threading/Event.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

struct Queue {
  std::mutex lock;
  std::deque<win::MSG> messages;
  HANDLE event = nullptr;  // set while messages wait
  std::shared_ptr<platform::ThreadMessageWaker> waker;  // guarded by lock
  // Runs on whichever thread drops the last reference, which is a posting thread when the owner
  // ended in the middle of a post.
  ~Queue() {
    if (event) win::CloseHandle(event);
  }
};

// The lock and the table are allocated and never freed, so a thread that ends late in process exit
// can still remove its entry.
std::mutex& TableLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<DWORD, std::weak_ptr<Queue>>& Table() {
  static auto* table = new std::map<DWORD, std::weak_ptr<Queue>>;
  return *table;
}

// The calling thread's queue and handler; the queue leaves the table with
// the thread.
struct ThreadState {
  std::shared_ptr<Queue> queue;
  DWORD id = 0;
  platform::ThreadMessageHandler handler;
  ~ThreadState() {
    if (!queue) return;
    std::lock_guard<std::mutex> hold(TableLock());
    Table().erase(id);
  }
};

ThreadState& State() {
  thread_local ThreadState state;
  return state;
}

Queue& OwnQueue() {
  ThreadState& state = State();
  if (!state.queue) {
    auto queue = std::make_shared<Queue>();
    // Manual reset: the event stays set through any number of waits until PeekMessageW empties the
    // queue. It is created before the table publishes the queue, as a post may follow at once.
    queue->event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    state.id = win::GetCurrentThreadId();
    std::lock_guard<std::mutex> hold(TableLock());
    Table()[state.id] = queue;
    state.queue = queue;
  }
  return *state.queue;
}

bool InRange(const win::MSG& m, UINT minimum, UINT maximum) {
  return (minimum == 0 && maximum == 0) || (m.message >= minimum && m.message <= maximum);
}

void Push(Queue& queue, const win::MSG& msg) {
  std::shared_ptr<platform::ThreadMessageWaker> waker;
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.messages.push_back(msg);
    // Set under the same lock as the append, so a PeekMessageW that has just emptied the queue
    // cannot reset the signal of a new message.
    win::SetEvent(queue.event);
    // The shared copy keeps the function alive for the call below if the owner replaces or removes
    // it meanwhile.
    waker = queue.waker;
  }
  if (waker && *waker) (*waker)();
}

}  // namespace

namespace win {

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard<std::mutex> hold(TableLock());
    auto it = Table().find(threadId);
    if (it != Table().end()) queue = it->second.lock();
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG msg;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  Push(*queue, msg);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  MSG msg;
  msg.message = WM_QUIT;
  msg.wParam = static_cast<WPARAM>(exitCode);
  msg.time = GetTickCount();
  Push(OwnQueue(), msg);
}

BOOL PeekMessageW(MSG* msg, void*, UINT minimum, UINT maximum, UINT remove) {
  Queue& queue = OwnQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    // A message outside the range keeps its place, and WM_QUIT gets no exception: with 0x0400 to
    // 0x0400 it is passed over.
    if (!InRange(*it, minimum, maximum)) continue;
    if (msg) *msg = *it;
    if (remove & PM_REMOVE) {
      queue.messages.erase(it);
      if (queue.messages.empty()) ResetEvent(queue.event);
    }
    return TRUE;
  }
  return FALSE;
}

BOOL GetMessageW(MSG* msg, void* hwnd, UINT minimum, UINT maximum) {
  Queue& queue = OwnQueue();
  MSG taken;
  while (!PeekMessageW(&taken, hwnd, minimum, maximum, PM_REMOVE)) WaitForSingleObject(queue.event, INFINITE);
  if (msg) *msg = taken;
  return taken.message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  ThreadState& state = State();
  if (!msg || !state.handler) return 0;
  return state.handler(*msg);
}

}  // namespace win

namespace platform {

void MakeThreadMessageQueue() { OwnQueue(); }

bool HasThreadMessageQueue() { return State().queue != nullptr; }

HANDLE ThreadMessageEvent() { return OwnQueue().event; }

bool WaitForThreadMessage(DWORD milliseconds) {
  return win::WaitForSingleObject(OwnQueue().event, milliseconds) == win::WAIT_OBJECT_0;
}

void SetThreadMessageHandler(ThreadMessageHandler handler) { State().handler = std::move(handler); }

void SetThreadMessageWaker(ThreadMessageWaker waker) {
  Queue& queue = OwnQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  queue.waker = waker ? std::make_shared<ThreadMessageWaker>(std::move(waker)) : nullptr;
}

}  // namespace platform
