// The process-wide storage clock: a step a second of real time, ticked by
// a thread of its own while something waits on it, or moved only by
// AdvanceStorageClock once a test drives it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devsim/dftp/DftpServiceState.h"

namespace devsim {

namespace {

struct ClockState {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t now = 0;
  bool driven = false;
  std::chrono::milliseconds tick{1000};
  bool ticking = false;
  uint64_t modeChanges = 0;
  std::multimap<uint64_t, std::function<void()>> jobs;
};

// Never destroyed: the ticking thread may outlive static destruction.
ClockState& Clock() {
  static auto* clock = new ClockState;
  return *clock;
}

// The jobs whose step has come, taken out in order. Called with the lock.
std::vector<std::function<void()>> TakeDueJobs(ClockState& c) {
  std::vector<std::function<void()>> due;
  auto end = c.jobs.upper_bound(c.now);
  for (auto it = c.jobs.begin(); it != end; ++it) due.push_back(std::move(it->second));
  c.jobs.erase(c.jobs.begin(), end);
  return due;
}

void Tick() {
  ClockState& c = Clock();
  std::unique_lock<std::mutex> hold(c.lock);
  for (;;) {
    const uint64_t mode = c.modeChanges;
    const auto deadline = std::chrono::steady_clock::now() + c.tick;
    c.changed.wait_until(hold, deadline, [&] { return c.modeChanges != mode; });
    if (c.driven || c.jobs.empty()) {
      c.ticking = false;
      return;
    }
    // A new tick length starts a fresh step.
    if (c.modeChanges != mode) continue;
    ++c.now;
    std::vector<std::function<void()>> due = TakeDueJobs(c);
    hold.unlock();
    for (auto& job : due) job();
    hold.lock();
  }
}

// Called with the lock.
void StartTickingIfNeeded(ClockState& c) {
  if (c.driven || c.ticking || c.jobs.empty()) return;
  c.ticking = true;
  std::thread(Tick).detach();
}

}  // namespace

uint64_t StorageClock() {
  std::lock_guard<std::mutex> hold(Clock().lock);
  return Clock().now;
}

void AdvanceStorageClock(uint32_t steps) {
  ClockState& c = Clock();
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.driven) {
      c.driven = true;
      ++c.modeChanges;
      c.changed.notify_all();
    }
    c.now += steps;
    due = TakeDueJobs(c);
  }
  for (auto& job : due) job();
}

void SetStorageClockTick(std::chrono::milliseconds tick) {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> hold(c.lock);
  c.driven = false;
  c.tick = tick.count() > 0 ? tick : std::chrono::milliseconds(1);
  ++c.modeChanges;
  c.changed.notify_all();
  StartTickingIfNeeded(c);
}

void ScheduleOnStorageClock(uint32_t steps, std::function<void()> job) {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> hold(c.lock);
  c.jobs.emplace(c.now + steps, std::move(job));
  StartTickingIfNeeded(c);
}

}  // namespace devsim
