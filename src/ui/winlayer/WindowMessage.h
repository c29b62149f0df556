#pragma once
// Window messages between threads. A post travels as a Qt event to the
// window's thread; what it carries in its parameters may be owned by it
// (a progress record, say): the post's discard then frees it whenever the
// message is not taken: the window is gone, the window does not handle the
// message, or the window goes before the event is delivered. A send is a
// call on the window's thread that the caller waits for.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/threading/MessageQueue.h"
#include "platform/window/WindowTypes.h"

class QEvent;
class QObject;

namespace winlayer {

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;

// A window that handles messages. `handled` starts false; a handler that
// sets it takes what the message carries.
class WindowMessageTarget {
 public:
  virtual ~WindowMessageTarget() = default;
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) = 0;
};

// Posts to the window (any thread). False when the window is gone; the
// discard has then run.
bool PostWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       std::function<void()> discard = nullptr);
// Delivers the message at once on the calling thread, which must be the
// window's: 0 and unhandled when the window is gone or is no target.
LRESULT DispatchWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* handled = nullptr);
// For a target widget's event(): true when `event` was a posted message,
// which has then been dispatched to `target`.
bool HandleWindowMessageEvent(WindowMessageTarget& target, QEvent* event);

// Calls that other threads make on the user-interface thread (where every
// window lives) and wait for, which a window can end at once when it goes:
// every call still waiting then answers its `abandoned` value, and so does
// every later one.
class PendingCalls {
 public:
  PendingCalls() = default;
  PendingCalls(const PendingCalls&) = delete;
  PendingCalls& operator=(const PendingCalls&) = delete;
  ~PendingCalls();

  // Runs `call` on the user-interface thread and waits for its answer;
  // runs it at once when already there.
  intptr_t Run(std::function<intptr_t()> call, intptr_t abandoned);
  // Ends every waiting call and refuses new ones.
  void AbandonAll();
  bool IsAbandoned() const;
  // Calls queued or running, not yet answered.
  size_t Waiting() const;

 private:
  struct Call;
  mutable std::mutex lock_;
  std::set<std::shared_ptr<Call>> calls_;
  bool abandoned_ = false;
};

// A send to the window: runs its WindowProc on its thread and waits.
// 0 when the window is gone (or goes meanwhile, through `calls`).
LRESULT SendWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, PendingCalls* calls = nullptr);

}  // namespace winlayer
