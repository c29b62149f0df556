#pragma once
// A heap critical section that also records its owner thread and how many
// times the owner has entered. Lock is reentrant; the owner unlocks as
// often as it locked. Unlock without a matching Lock (also on a thread that
// does not hold it) does nothing.

#include <atomic>

#include "platform/core/WinTypes.h"

namespace win {
struct CRITICAL_SECTION;
}

class RecursiveMutex {
 public:
  RecursiveMutex();
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock();
  void Unlock();

  // Thread that holds the lock (0 when free) and its entry count; exact
  // only when read by the holder.
  DWORD Owner() const { return owner_.load(std::memory_order_relaxed); }
  LONG Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  win::CRITICAL_SECTION* section_;
  // Written only by the holder; atomic so other threads may look.
  std::atomic<DWORD> owner_{0};
  std::atomic<LONG> count_{0};
};

// Holds a RecursiveMutex for one scope.
class RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~RecursiveMutexLock() { mutex_.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};
