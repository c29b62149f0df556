#pragma once
// A programmer's auto-reset events as one set of flags, so that a thread
// can wait for the first of several: Wait answers the lowest flag of its
// mask that is set and clears it. Time-outs run on a ProgrammerClock.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "programmers/ProgrammerClock.h"

class SignalSet {
 public:
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
  static constexpr int kTimedOut = -1;

  explicit SignalSet(ProgrammerClock& clock) : clock_(&clock) {}
  SignalSet(const SignalSet&) = delete;
  SignalSet& operator=(const SignalSet&) = delete;

  void SetClock(ProgrammerClock& clock);
  ProgrammerClock& Clock() const;

  void Set(int flag);
  void Reset(int flag);
  bool IsSet(int flag) const;
  // The flag (cleared) or kTimedOut once `timeoutMs` has passed on the clock.
  int Wait(uint32_t mask, uint32_t timeoutMs);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint32_t flags_ = 0;
  ProgrammerClock* clock_;
};
