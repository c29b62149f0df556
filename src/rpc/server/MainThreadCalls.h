#pragma once
// Calls that must run on the thread that serves the server (the program's
// main thread, where the window layer lives): a handler hands one over and
// blocks until it ran. While nobody serves, a call runs on its own thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "foundation/threads/SyncEvent.h"

class MainThreadCalls {
 public:
  // The serving thread begins or ends serving; calls still waiting when
  // it ends run on their own threads.
  void BeginServing();
  void EndServing();
  // Runs `call` on the serving thread (or here) and returns when it ran.
  void Run(const std::function<void()>& call);
  // Set while calls wait; the serving thread then calls Serve.
  HANDLE Event() const { return waiting_.Handle(); }
  void Serve();

 private:
  struct Pending {
    const std::function<void()>* call;
    bool done = false;
    bool ran = false;
  };
  std::mutex lock_;
  std::condition_variable finished_;
  std::deque<Pending*> pending_;
  bool serving_ = false;
  SyncEvent waiting_{true, false};
};
