#pragma once
// The kernel object of one thread: its start gate, exit state, priority and
// APC queue. Internal to the threading group.

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/threading/ThreadApi.h"
#include "platform/threading/Waitable.h"

namespace win {

class ThreadObject : public WaitableObject {
 public:
  std::atomic<uint32_t>& ChangeWord() override { return exitWord_; }
  bool TryAcquire() override { return ended_.load(std::memory_order_acquire); }

  // Start gate: the new thread sleeps here until Resume.
  void WaitForGate();
  DWORD Resume();

  void MarkEnded(DWORD exitCode);
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  DWORD ExitCode() const { return exitCode_.load(std::memory_order_acquire); }

  DWORD id = 0;
  std::atomic<uint32_t> idReady{0};  // set once the new thread has stored its id
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

  // APC queue; the word changes whenever a call is queued.
  void QueueApc(PAPCFUNC function, uintptr_t data);
  // Runs every queued call; true when at least one ran.
  bool RunApcs();
  std::atomic<uint32_t>& ApcWord() { return apcWord_; }

 private:
  std::atomic<uint32_t> gate_{0};
  std::atomic<uint32_t> exitWord_{0};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> exitCode_{STILL_ACTIVE};
  std::mutex apcLock_;
  std::deque<std::pair<PAPCFUNC, uintptr_t>> apcs_;
  std::atomic<uint32_t> apcWord_{0};
};

// The calling thread's object (made on first use for foreign threads).
ThreadObject* CurrentThreadObject();

}  // namespace win
