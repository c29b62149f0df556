/*
 * Carries messages posted by other threads to the thread that called Create, through that thread's
 * message queue and a handler set for the thread. Create records the owner and installs the
 * handler, RunLoop dispatches until Destroy queues the quit message, and TakeUndelivered then
 * collects what the handler was never given. One mutex guards the state that posting threads and
 * the owner share. It is not held while the handler runs, so the handler may itself call Post or
 * Destroy.
 */
#include "rpc/forceload/HiddenWindow.h"

#include "platform/threading/ThreadApi.h"

HiddenWindow::~HiddenWindow() {
  std::lock_guard<std::mutex> hold(lock_);
  // The installed handler captures `this`, so it is taken off before the object goes, but only
  // when the destructor runs on the thread that called Create.
  if (created_ && thread_ == win::GetCurrentThreadId()) platform::SetThreadMessageHandler(nullptr);
}

bool HiddenWindow::Create(Handler handler, const std::function<void()>& onCreate) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (created_) return false;
    // The queue has to exist before created_ lets Post through, because posting to a thread that
    // has no message queue fails.
    platform::MakeThreadMessageQueue();
    thread_ = win::GetCurrentThreadId();
    handler_ = std::move(handler);
    created_ = true;
  }
  platform::SetThreadMessageHandler([this](const win::MSG& message) -> LRESULT {
    if (message.message == win::WM_QUIT) return 0;
    // Messages queued before Destroy come out of the queue ahead of the quit message, so they
    // still arrive here. They are kept for TakeUndelivered, since what they carry may need
    // freeing.
    if (IsGone()) {
      std::lock_guard<std::mutex> hold(lock_);
      undelivered_.push_back(message);
      return 0;
    }
    return handler_ ? handler_(message.message, message.wParam, message.lParam) : 0;
  });
  // Runs with the lock released, so it may post. Such messages wait in the queue until RunLoop.
  if (onCreate) onCreate();
  return true;
}

bool HiddenWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  // Held across both the check and the post, so Destroy cannot come between them: a post that
  // returns true was queued before the window went.
  std::lock_guard<std::mutex> hold(lock_);
  if (!created_ || gone_) return false;
  return win::PostThreadMessageW(thread_, message, wParam, lParam) != FALSE;
}

void HiddenWindow::Destroy() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!created_ || gone_) return;
    gone_ = true;
  }
  // The quit message goes to the calling thread's own queue, which is why Destroy belongs on the
  // window's thread.
  win::PostQuitMessage(0);
}

bool HiddenWindow::IsGone() {
  std::lock_guard<std::mutex> hold(lock_);
  return gone_;
}

void HiddenWindow::RunLoop() {
  win::MSG message;
  while (win::GetMessageW(&message, nullptr, 0, 0)) win::DispatchMessageW(&message);
}

std::vector<win::MSG> HiddenWindow::TakeUndelivered() {
  // What is still queued was posted before the window went.
  win::MSG message;
  while (win::PeekMessageW(&message, nullptr, 0, 0, win::PM_REMOVE)) {
    if (message.message == win::WM_QUIT) continue;
    std::lock_guard<std::mutex> hold(lock_);
    undelivered_.push_back(message);
  }
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<win::MSG> out;
  out.swap(undelivered_);
  return out;
}
