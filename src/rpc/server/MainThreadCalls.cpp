/*
 * Hands a call from a handler's thread to the serving thread through a queue of pointers into the
 * waiting callers' frames, all guarded by one lock.
 */
#include "rpc/server/MainThreadCalls.h"

void MainThreadCalls::BeginServing() {
  std::lock_guard<std::mutex> hold(lock_);
  serving_ = true;
}

void MainThreadCalls::EndServing() {
  std::lock_guard<std::mutex> hold(lock_);
  serving_ = false;
  // Not run: their callers run them themselves.
  for (Pending* pending : pending_) pending->done = true;
  pending_.clear();
  waiting_.Reset();
  finished_.notify_all();
}

void MainThreadCalls::Run(const std::function<void()>& call) {
  Pending pending;
  pending.call = &call;
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (serving_) {
      pending_.push_back(&pending);
      waiting_.Set();
      finished_.wait(hold, [&] { return pending.done; });
    }
    // `done` without `ran` means EndServing released the call, so it still has to run here.
    if (pending.ran) return;
  }
  call();
}

void MainThreadCalls::Serve() {
  for (;;) {
    Pending* next;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (pending_.empty()) {
        waiting_.Reset();
        return;
      }
      next = pending_.front();
      pending_.pop_front();
    }
    (*next->call)();
    // Not held during the call, so other threads can queue meanwhile. Once `done` is set and the
    // lock released, the entry may be gone with its caller's frame.
    std::lock_guard<std::mutex> hold(lock_);
    next->ran = next->done = true;
    finished_.notify_all();
  }
}
