#include "platform/devsim/simulator/EventThread.h"

namespace devsim {

EventThread::EventThread() : state_(std::make_shared<State>()) {
  thread_ = std::thread(&EventThread::Loop, state_);
  id_ = thread_.get_id();
}

EventThread::~EventThread() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // A task that drops the last hold on the owner ends up here on the
  // thread itself: the thread then finishes on its own.
  if (OnThread())
    thread_.detach();
  else if (thread_.joinable())
    thread_.join();
}

void EventThread::Post(std::function<void()> task) {
  bool sleeping = false;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->tasks.push_back(std::move(task));
    sleeping = state_->sleeping;
  }
  // A thread between tasks looks at the queue again before it sleeps.
  if (sleeping) state_->wake.notify_one();
}

void EventThread::Call(const std::function<void()>& task) {
  if (OnThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  bool finished = false;
  Post([&task, &finished, done] {
    task();
    std::lock_guard<std::mutex> hold(done->first);
    finished = true;
    done->second.notify_all();
  });
  std::unique_lock<std::mutex> hold(done->first);
  done->second.wait(hold, [&] { return finished; });
}

void EventThread::Flush() {
  Call([] {});
}

void EventThread::Loop(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(state->lock);
      // No spin before sleeping: on a busy machine a spinning thread that
      // lost its processor is never woken, and a post then waits for the
      // scheduler to come round to it (milliseconds) instead of a wake-up.
      while (!state->stopping && state->tasks.empty()) {
        state->sleeping = true;
        state->wake.wait(hold);
        state->sleeping = false;
      }
      if (state->tasks.empty()) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  }
}

}  // namespace devsim
