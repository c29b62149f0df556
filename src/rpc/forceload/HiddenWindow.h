#pragma once
// A window no one sees: a message loop on its thread's message queue that
// carries posted messages from other threads to that thread. Once it is
// destroyed, posts are refused and messages still queued are handed back
// undelivered, so that what they carry can be freed.

#include <functional>
#include <mutex>
#include <vector>

#include "platform/threading/MessageQueue.h"

class HiddenWindow {
 public:
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  HiddenWindow() = default;
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  // On the calling thread, which then runs the loop: its queue is made,
  // `handler` receives the messages, and `onCreate` runs once (the
  // creation message arrives during creation).
  bool Create(Handler handler, const std::function<void()>& onCreate);
  // Any thread; false once the window is gone (nothing is queued).
  bool Post(UINT message, WPARAM wParam, LPARAM lParam);
  // On the window's thread: no message is delivered from now on, and the
  // loop ends.
  void Destroy();
  bool IsGone();
  // Gets and dispatches until the window is destroyed.
  void RunLoop();
  // After the loop: the messages that were never delivered.
  std::vector<win::MSG> TakeUndelivered();

 private:
  std::mutex lock_;
  DWORD thread_ = 0;
  bool created_ = false;
  bool gone_ = false;
  Handler handler_;
  std::vector<win::MSG> undelivered_;
};
