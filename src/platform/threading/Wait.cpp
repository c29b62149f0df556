/*
 * Puts the calling thread to sleep until an object is signalled, an APC arrives or a monotonic
 * deadline passes. The handle waits all funnel into WaitForMultipleObjectsEx, which resolves the
 * handles and calls WaitObjects; alertable sleeps enter there with no objects. That loop reads the
 * change words, tests the objects, sleeps only while the words keep the values read, and starts
 * over. Deadlines are absolute, so repeated wake-ups do not stretch a wait.
 */
#include "platform/threading/Wait.h"

#include <time.h>

#include "platform/core/LastError.h"
#include "platform/threading/Futex.h"
#include "platform/threading/ThreadObject.h"
#include "platform/threading/Waitable.h"

namespace win {

namespace {

// Callers sort out INFINITE first. One carry is enough, as both nanosecond parts are below a
// second: 1500 ms after 10.7 s gives 11 s and 1,200,000,000 ns, which becomes 12.2 s.
timespec DeadlineAfter(DWORD milliseconds) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += milliseconds / 1000;
  ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool Passed(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Holds a reference on every waited object, so a handle closed by another
// thread during the wait does not free what the wait sleeps on.
class WaitSet {
 public:
  // Keeps the array pointer, not a copy, so the caller's array must outlive the set.
  WaitSet(WaitableObject* const* objects, DWORD count) : objects_(objects), count_(count) {
    for (DWORD i = 0; i < count_; ++i) objects_[i]->AddRef();
  }
  ~WaitSet() {
    for (DWORD i = 0; i < count_; ++i) objects_[i]->Release();
  }
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

 private:
  WaitableObject* const* objects_;
  DWORD count_;
};

// Marks the waiter as a sleeper on every object that counts them, from
// before the change words are read until the wait returns.
class SleeperMark {
 public:
  // Sequentially consistent, like the load of the change word that follows. With a weaker order a
  // signaller could see no sleeper and skip the wake-up while this thread goes to sleep on the old
  // word.
  SleeperMark(WaitableObject* const* objects, DWORD count) : objects_(objects), count_(count) {
    for (DWORD i = 0; i < count_; ++i)
      if (auto* sleepers = objects_[i]->SleeperCount()) sleepers->fetch_add(1, std::memory_order_seq_cst);
  }
  ~SleeperMark() {
    for (DWORD i = 0; i < count_; ++i)
      if (auto* sleepers = objects_[i]->SleeperCount()) sleepers->fetch_sub(1, std::memory_order_seq_cst);
  }
  SleeperMark(const SleeperMark&) = delete;
  SleeperMark& operator=(const SleeperMark&) = delete;

 private:
  WaitableObject* const* objects_;
  DWORD count_;
};

DWORD WaitObjects(WaitableObject* const* objects, DWORD count, DWORD milliseconds, bool alertable) {
  // Only an alertable wait needs the thread's object, so other waits do not create one for a
  // foreign thread.
  ThreadObject* self = alertable ? CurrentThreadObject() : nullptr;
  WaitSet hold(objects, count);
  const bool limited = milliseconds != INFINITE;
  // The clock is read only once the wait has to sleep: most waits find
  // their object signalled (or poll with 0) at the first try.
  timespec deadline{};
  bool deadlineSet = false;
  // The extra slot is for the thread's own APC word.
  platform::futex::WaitItem items[MAXIMUM_WAIT_OBJECTS + 1];
  // Declared after the WaitSet, so it is destroyed first and lowers the counts while the
  // references still hold the objects.
  SleeperMark sleeping(objects, count);
  for (;;) {
    // Snapshot the change words before testing, so a change between the
    // test and the sleep ends the sleep at once.
    unsigned used = 0;
    for (DWORD i = 0; i < count; ++i) {
      std::atomic<uint32_t>& word = objects[i]->ChangeWord();
      items[used++] = {&word, word.load(std::memory_order_seq_cst), objects[i]->ChangeWordShared()};
    }
    if (self) items[used++] = {&self->ApcWord(), self->ApcWord().load(std::memory_order_acquire), false};

    // Queued calls come before the objects: the wait ends without consuming a signal, even if an
    // object is ready or the time-out is 0.
    if (self && self->RunApcs()) return WAIT_IO_COMPLETION;
    // The lowest ready index wins. TryAcquire may consume the signal, so the loop returns at once
    // and leaves later objects untouched.
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->TryAcquire()) return WAIT_OBJECT_0 + i;
    // Tested after the objects, which makes a time-out of 0 a poll.
    if (limited && milliseconds == 0) return WAIT_TIMEOUT;
    if (limited && !deadlineSet) {
      deadline = DeadlineAfter(milliseconds);
      deadlineSet = true;
    } else if (limited && Passed(deadline)) {
      return WAIT_TIMEOUT;
    }
    if (used == 0) {
      // A plain sleep: nothing can end it early.
      timespec rest = deadline;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &rest, nullptr);
      continue;
    }
    // The result is not needed: whatever ended the sleep, the next round reads the words and tests
    // everything again.
    platform::futex::WaitAny(items, used, limited ? &deadline : nullptr);
  }
}

}  // namespace

WaitableObject* AsWaitable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return handle->AsWaitableObject();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // All handles are resolved before the wait begins, so a bad one at any index fails the call with
  // no signal consumed.
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = AsWaitable(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  return WaitObjects(objects, count, milliseconds, alertable != FALSE);
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (alertable) {
    // With no objects, only the APC word can end this early; a time-out is turned into 0.
    DWORD result = WaitObjects(nullptr, 0, milliseconds, true);
    return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
  }
  if (milliseconds == INFINITE) {
    for (;;) {
      timespec ts{3600, 0};
      nanosleep(&ts, nullptr);
    }
  }
  timespec deadline = DeadlineAfter(milliseconds);
  // A signal handler can interrupt the sleep. Because the deadline is absolute, the retry keeps
  // the same end time.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
  return 0;
}

ULONGLONG GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000ULL + static_cast<ULONGLONG>(ts.tv_nsec / 1000000L);
}

// Keeps the low 32 bits, so the count wraps to 0 about every 49.7 days; unsigned subtraction of
// two counts still gives the right interval across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

}  // namespace win

namespace platform {

uint32_t TimerTickMilliseconds() {
  constexpr long kUnknown = 4, kMost = 100;
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0 || resolution.tv_sec < 0 || resolution.tv_nsec < 0)
    return kUnknown;
  if (resolution.tv_sec > 0) return kMost;
  // Rounds up: 4,000,000 ns gives 4, and 3,333,333 ns also gives 4. The result is then held within
  // 1 to 100.
  const long ms = (resolution.tv_nsec + 999999) / 1000000;
  return static_cast<uint32_t>(ms < 1 ? 1 : (ms > kMost ? kMost : ms));
}

// One more than the tick puts the wait beyond it: with a 4 ms tick, a floor of 2 gives 5 and a
// floor of 10 stays 10.
uint32_t PastNextTickMilliseconds(uint32_t floor) {
  static const uint32_t pastTick = TimerTickMilliseconds() + 1;
  return floor > pastTick ? floor : pastTick;
}

}  // namespace platform
