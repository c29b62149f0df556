#pragma once
// Base of objects that guard their state with a lock of their own: the
// lock is made with the object and goes with it. A ScopedLock holds it for
// one scope; the lock is reentrant, so an operation that holds it may call
// another that takes it again.

#include "foundation/threads/RecursiveMutex.h"

class Synchronized {
 public:
  class ScopedLock {
   public:
    explicit ScopedLock(const Synchronized& owner) : mutex_(owner.mutex_) { mutex_.Lock(); }
    ~ScopedLock() { mutex_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    RecursiveMutex& mutex_;
  };

  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

 protected:
  Synchronized() = default;
  ~Synchronized() = default;

  // Whether the calling thread holds the lock.
  bool IsLockedByCurrentThread() const;

 private:
  mutable RecursiveMutex mutex_;
};
