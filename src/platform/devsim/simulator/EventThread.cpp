#include "platform/devsim/simulator/EventThread.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace devsim {

namespace {

// How long the thread stays awake after a task: longer than a round trip
// through two other threads, much shorter than a test's patience.
constexpr auto kAwake = std::chrono::microseconds(50);

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

EventThread::EventThread() : state_(std::make_shared<State>()) {
  thread_ = std::thread(&EventThread::Loop, state_);
  id_ = thread_.get_id();
}

EventThread::~EventThread() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
    state_->posts.fetch_add(1, std::memory_order_release);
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
    state_->posts.fetch_add(1, std::memory_order_release);
    sleeping = state_->sleeping;
  }
  // An awake thread looks at the queue again before it sleeps.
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

void EventThread::StayAwake(State& state, uint32_t seen) {
  const auto until = std::chrono::steady_clock::now() + kAwake;
  for (unsigned spins = 1;; ++spins) {
    if (state.posts.load(std::memory_order_acquire) != seen) return;
    Relax();
    if (spins % 16 == 0) {
      if (std::chrono::steady_clock::now() >= until) return;
      // Gives way to a thread that waits for this processor: on a busy
      // machine a spin that never yields keeps out the very thread whose
      // post it waits for.
      std::this_thread::yield();
    }
  }
}

void EventThread::Loop(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(state->lock);
      if (state->tasks.empty() && !state->stopping) {
        const uint32_t seen = state->posts.load(std::memory_order_relaxed);
        hold.unlock();
        StayAwake(*state, seen);
        hold.lock();
      }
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
