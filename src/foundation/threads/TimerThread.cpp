/*
 * Fires timers from one shared thread, created by the first AddTimer and stopped when the last
 * user is released. The waiting timers form a binary heap ordered by due time, with the earliest
 * at position 1, and each timer stores its own position so that it can be moved or removed without
 * a search. Schedule changes the heap under lock_ and sets wake_; Run then fires what is due and
 * sleeps until the new front or the stop event.
 */
#include "foundation/threads/TimerThread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/diagnostics/LoggerHooks.h"
#include "platform/threading/Wait.h"

namespace {

// Due time a is earlier than b when the wrapped difference is negative.
int32_t Difference(DWORD a, DWORD b) { return static_cast<int32_t>(a - b); }

std::atomic<TimerThread::TickSource> g_tickSource{nullptr};

// Order matters: the lock outlives the static user released at exit.
RecursiveMutex g_instanceLock;
TimerThread* g_instance = nullptr;
int32_t g_userCount = 0;
TimerThreadUser g_staticUser;

}  // namespace

void Timer::Notify() {
  if (listener) listener->TimerFired(this);
}

// A timer due right now gives 0 and true; one already past due gives 0 and false.
bool Timer::Remaining(int32_t* milliseconds) const {
  int32_t left = Difference(due, TimerThread::Now());
  if (left < 0) {
    *milliseconds = 0;
    return false;
  }
  *milliseconds = left;
  return true;
}

TimerThread::TimerThread() : Thread("TimerThread") {}

// The timers belong to their callers, so they are only marked as not queued. No lock is taken: the
// thread must have been stopped before.
TimerThread::~TimerThread() {
  for (int32_t i = 0; i < count_; ++i) {
    heap_[i]->queued = false;
    heap_[i]->position = 0;
  }
  count_ = 0;
}

void TimerThread::SetTickSource(TickSource source) { g_tickSource.store(source); }

DWORD TimerThread::Now() {
  TickSource source = g_tickSource.load();
  return source ? source() : win::GetTickCount();
}

bool TimerThread::AddTimer(Timer* timer) {
  TimerThread* instance;
  {
    RecursiveMutexLock guard(g_instanceLock);
    if (!g_instance) {
      g_instance = new TimerThread();
      // A failed start is not reported here; Schedule finds no thread handle and returns false.
      g_instance->Start();
    }
    instance = g_instance;
  }
  return instance->Schedule(timer);
}

void TimerThread::RemoveTimer(Timer* timer) {
  if (TimerThread* instance = g_instance) instance->Unschedule(timer);
}

TimerThread* TimerThread::Instance() { return g_instance; }

void TimerThread::AddUser() { ++g_userCount; }

void TimerThread::ReleaseUser() {
  // Only the release that takes the count from 1 to 0 goes on to stop the thread.
  if (g_userCount-- != 1) return;
  RecursiveMutexLock guard(g_instanceLock);
  if (g_instance) {
    // Stop has to come before the delete, because Run uses the heap, the lock and the wake event,
    // which are gone when the base destructor runs.
    g_instance->Stop();
    delete g_instance;
    g_instance = nullptr;
  }
}

bool TimerThread::IsInstanceHeapValid() {
  TimerThread* instance = g_instance;
  return instance != nullptr && instance->IsHeapValid();
}

// Slot and stored position are changed together; every move in the heap goes through here to keep
// them in step.
void TimerThread::Place(int32_t position, Timer* timer) {
  At(position) = timer;
  timer->position = position;
}

void TimerThread::SiftUp(int32_t position) {
  while (position > 1) {
    int32_t parent = position / 2;
    Timer* up = At(parent);
    Timer* here = At(position);
    // Equal due times stay where they are, which saves a swap and ends the climb.
    if (Difference(up->due, here->due) < 1) break;
    Place(parent, here);
    Place(position, up);
    position = parent;
  }
}

void TimerThread::SiftDown(int32_t position) {
  for (;;) {
    int32_t left = position * 2;
    if (left > count_) break;
    int32_t child = left;
    // The earlier of the two children has to rise, or it would end up below a later one.
    if (left + 1 <= count_ && Difference(At(left + 1)->due, At(left)->due) < 0) child = left + 1;
    Timer* here = At(position);
    Timer* down = At(child);
    if (Difference(here->due, down->due) < 1) break;
    Place(child, here);
    Place(position, down);
    position = child;
  }
}

void TimerThread::Append(Timer* timer) {
  if (count_ == capacity_) {
    int32_t newCapacity = capacity_ + growth_;
    // The step grows with the array: from capacity 10 and step 10 the array goes to 20 with step
    // 20, then to 40 with step 40.
    growth_ += newCapacity / 2;
    auto grown = std::make_unique<Timer*[]>(static_cast<size_t>(newCapacity));
    if (count_ > 0) std::memcpy(grown.get(), heap_.get(), sizeof(Timer*) * static_cast<size_t>(count_));
    heap_ = std::move(grown);
    capacity_ = newCapacity;
  }
  ++count_;
  Place(count_, timer);
  timer->queued = true;
  SiftUp(count_);
}

bool TimerThread::Schedule(Timer* timer) {
  if (ThreadHandle() == nullptr || timer->period < 0) return false;
  {
    RecursiveMutexLock guard(lock_);
    DWORD now = Now();
    timer->armedAt = now;
    // The sum may wrap: a period of 50 at tick 0xFFFFFFF0 is due at 0x22, and the signed
    // difference of the two is still 50. This holds for distances below 2^31 ms.
    timer->due = now + static_cast<DWORD>(timer->period);
    if (timer->queued) {
      // A queued timer is re-armed in place: a later due time can only sink, an earlier one only
      // rise.
      int32_t moved = Difference(timer->due, timer->previousDue);
      if (moved > 0)
        SiftDown(timer->position);
      else if (moved < 0)
        SiftUp(timer->position);
    } else {
      Append(timer);
    }
    timer->previousDue = timer->due;
    // Run may be sleeping until the old front; the wake makes it work out its wait again.
    wake_.Set();
  }
  return true;
}

void TimerThread::Unschedule(Timer* timer) {
  RecursiveMutexLock guard(lock_);
  if (!timer->queued) return;
  int32_t i = timer->position;
  int32_t n = count_;
  Timer* moved = nullptr;
  // The last timer fills the gap, unless the removed one was itself the last.
  if (i < n) {
    moved = At(n);
    Place(i, moved);
  }
  // The count drops before the sift, so that the vacated last slot is no longer taken for a child.
  --count_;
  timer->position = 0;
  timer->queued = false;
  if (moved) {
    // The filler may come from another branch and have to rise. In the heap 1, 10, 2, 11, 12, 3,
    // removing 11 puts 3 below 10, and SiftUp swaps them.
    int32_t d = Difference(moved->due, timer->previousDue);
    if (d > 0)
      SiftDown(i);
    else if (d < 0)
      SiftUp(i);
  }
}

bool TimerThread::IsHeapValid() {
  RecursiveMutexLock guard(lock_);
  for (int32_t p = 1; p <= count_; ++p) {
    if (At(p)->position != p) return false;
    for (int32_t child : {2 * p, 2 * p + 1}) {
      if (child <= count_ && Difference(At(p)->due, At(child)->due) > 0) return false;
    }
  }
  return true;
}

void TimerThread::Run() {
  HookedDebugLog(4, "[DEBUG] EVENTMSG=\"TimerThread thread started\"");
  std::srand(static_cast<unsigned>(ThreadId() * static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ThreadHandle()))));
  // The stop event stands first, so it wins when both are signalled.
  SyncEvent* events[2] = {&StopEvent(), &wake_};
  for (;;) {
    uint64_t waitMs;
    {
      RecursiveMutexLock guard(lock_);
      DWORD now = Now();
      while (count_ > 0 && Difference(At(1)->due, now) <= 0) {
        Timer* first = At(1);
        // Taken out before it fires, so that OnTimer finds it unqueued and can schedule it afresh.
        Unschedule(first);
        // The callback runs without the lock, so other threads can add and remove timers
        // meanwhile. The heap may have changed afterwards, so the loop reads the front and the
        // time again.
        lock_.Unlock();
        first->OnTimer();
        lock_.Lock();
        now = Now();
      }
      if (count_ == 0) {
        // With no timer left only the stop or wake event ends the wait.
        waitMs = UINT64_MAX;
      } else {
        int32_t left = Difference(At(1)->due, now);
        waitMs = left > 0 ? static_cast<uint64_t>(left) : 0;
      }
    }
    int result = SyncEvent::WaitForMultiple(2, events, waitMs, false);
    // A time-out (0) means the front is due, and 2 is the wake event; both go round again.
    if (result == 0 || result == 2) continue;
    if (result == 1) {
      HookedDebugLog(4, "[DEBUG] EVENTMSG=\"TimerThread thread stopped\"");
    } else {
      HookedDebugLog(4, "[DEBUG] EVENTMSG=\"TimerThread thread stopped due to unexpected event\"");
    }
    return;
  }
}
