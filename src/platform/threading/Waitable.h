#pragma once
// Base of every kernel object a wait function accepts (events, threads).
// Each exposes a 32-bit futex word that changes whenever the object may have
// become signalled, so one wait can sleep on several objects at once with
// futex_waitv, whether they live in this process or in shared memory.

#include <atomic>
#include <cstdint>

#include "platform/core/Handle.h"

namespace win {

class WaitableObject : public KernelObject {
 public:
  WaitableObject* AsWaitableObject() final { return this; }
  // True only for the events of platform/threading/Event.
  virtual bool IsEvent() const { return false; }
  // The word a waiter sleeps on; bumped (and woken) on every state change.
  virtual std::atomic<uint32_t>& ChangeWord() = 0;
  // True when the word lives in memory shared between processes.
  virtual bool ChangeWordShared() const { return false; }
  // True when signalled; an auto-reset object consumes the signal.
  virtual bool TryAcquire() = 0;
  // Counts waiters about to sleep on the change word, so a change with no
  // sleeper skips the wake-up system call; null when every change wakes.
  virtual std::atomic<uint32_t>* SleeperCount() { return nullptr; }
};

// The waitable object behind a handle, or null for anything else.
WaitableObject* AsWaitable(HANDLE handle);

}  // namespace win
