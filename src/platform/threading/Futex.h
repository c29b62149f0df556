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
// Wakes every waiter on the word but those on standby.
void WakeAllButStandby(std::atomic<uint32_t>& word, bool shared);
// Sleeps on standby: only WakeAll ends the sleep early (or a word that no
// longer holds the expected value). Spurious returns are allowed.
void WaitOnStandby(std::atomic<uint32_t>& word, uint32_t expected, bool shared, const timespec* deadline);

// Sleeps until one of the words no longer holds its expected value, a wake
// arrives, or the absolute CLOCK_MONOTONIC deadline passes (null: none).
// Spurious returns are allowed; callers re-check their condition.
void WaitAny(const WaitItem* items, unsigned count, const timespec* deadline);

}  // namespace platform::futex
