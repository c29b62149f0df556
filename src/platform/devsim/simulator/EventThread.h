#pragma once
// A thread that runs posted tasks one at a time, in order. The simulated
// devices run their personalities on one each, and each device manager
// raises its events from one. A post wakes the thread only when it sleeps.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace devsim {

class EventThread {
 public:
  EventThread();
  // Runs what is still queued, then ends the thread.
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  void Post(std::function<void()> task);
  // Runs the task on the thread and waits for it; runs it at once when
  // called on the thread itself.
  void Call(const std::function<void()>& task);
  bool OnThread() const { return std::this_thread::get_id() == id_; }
  // Waits until every task posted before the call has run.
  void Flush();

 private:
  // Shared with the thread, which may be the one that destroys its owner.
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool sleeping = false;
  };
  static void Loop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace devsim
