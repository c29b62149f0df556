#pragma once
// Thin futex calls used by the waitable objects of this group.

#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform::futex {

struct WaitItem {
  std::atomic<uint32_t>* word;
  uint32_t expected;
  bool shared;
};

// Wakes every waiter on the word.
void WakeAll(std::atomic<uint32_t>& word, bool shared);

// Sleeps until one of the words no longer holds its expected value, a wake
// arrives, or the absolute CLOCK_MONOTONIC deadline passes (null: none).
// Spurious returns are allowed; callers re-check their condition.
void WaitAny(const WaitItem* items, unsigned count, const timespec* deadline);

}  // namespace platform::futex
