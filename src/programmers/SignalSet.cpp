/*
 * Keeps the flags as bits of one word under a mutex and lets a thread block until one from its
 * mask is set. Set wakes the waiters, and Wait consumes a single flag per call.
 */
#include "programmers/SignalSet.h"

#include <chrono>

#include "foundation/system/VersionValues.h"

void SignalSet::SetClock(ProgrammerClock& clock) {
  std::lock_guard<std::mutex> hold(lock_);
  clock_ = &clock;
}

ProgrammerClock& SignalSet::Clock() const {
  std::lock_guard<std::mutex> hold(lock_);
  return *clock_;
}

void SignalSet::Set(int flag) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    flags_ |= 1u << flag;
  }
  // Waiters may have different masks, so all of them must look.
  changed_.notify_all();
}

void SignalSet::Reset(int flag) {
  std::lock_guard<std::mutex> hold(lock_);
  flags_ &= ~(1u << flag);
}

bool SignalSet::IsSet(int flag) const {
  std::lock_guard<std::mutex> hold(lock_);
  return (flags_ & (1u << flag)) != 0;
}

int SignalSet::Wait(uint32_t mask, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  ProgrammerClock& clock = *clock_;
  const uint32_t start = clock.Tick();
  for (;;) {
    if (uint32_t ready = flags_ & mask) {
      // With bits 1 and 3 ready this returns 1, and 3 stays set for the next call.
      int flag = __builtin_ctz(ready);
      flags_ &= ~(1u << flag);
      return flag;
    }
    uint32_t slice = 1000;
    if (timeoutMs != kNoLimit) {
      const uint32_t now = clock.Tick();
      if (HasTimeElapsed(start, timeoutMs, now)) return kTimedOut;
      // Unsigned subtraction survives the wrap: start 0xFFFFFFF0 and now 0x10 give 32 ms.
      slice = clock.WaitSliceMs(timeoutMs - (now - start));
    }
    // Releases the mutex while blocked so that Set can get in; a slice of 0 becomes 1 ms.
    changed_.wait_for(hold, std::chrono::milliseconds(slice ? slice : 1));
  }
}
