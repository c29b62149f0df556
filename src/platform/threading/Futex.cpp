#include "platform/threading/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform::futex {

namespace {

#ifndef FUTEX_32
constexpr unsigned kFutex32 = 2;
#else
constexpr unsigned kFutex32 = FUTEX_32;
#endif

struct FutexWaitV {
  uint64_t val;
  uint64_t uaddr;
  uint32_t flags;
  uint32_t reserved;
};

std::atomic<bool> g_noWaitV{false};

timespec Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

// Relative time left until the deadline, capped so polling stays responsive.
timespec Remaining(const timespec* deadline, long capNs) {
  timespec rel{0, capNs};
  if (deadline) {
    timespec now = Now();
    long long ns = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
    if (ns < 0) ns = 0;
    if (ns < capNs) rel = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  }
  return rel;
}

}  // namespace

// Waiters on standby wait with this bit alone; every other waiter matches
// any wake (futex_waitv waits match any too).
constexpr uint32_t kStandbyBit = 2;
constexpr uint32_t kAllButStandby = 1;

void WakeAll(std::atomic<uint32_t>& word, bool shared) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX,
          nullptr, nullptr, 0);
}

void WakeAllButStandby(std::atomic<uint32_t>& word, bool shared) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), shared ? FUTEX_WAKE_BITSET : FUTEX_WAKE_BITSET_PRIVATE,
          INT_MAX, nullptr, nullptr, kAllButStandby);
}

void WaitOnStandby(std::atomic<uint32_t>& word, uint32_t expected, bool shared, const timespec* deadline) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), shared ? FUTEX_WAIT_BITSET : FUTEX_WAIT_BITSET_PRIVATE,
          expected, deadline, nullptr, kStandbyBit);
}

void WaitAny(const WaitItem* items, unsigned count, const timespec* deadline) {
  if (count == 0) return;
  if (count == 1) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time-out.
    int op = (items[0].shared ? FUTEX_WAIT_BITSET : FUTEX_WAIT_BITSET_PRIVATE);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(items[0].word), op, items[0].expected, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
    return;
  }
  if (!g_noWaitV && count <= 128) {
    FutexWaitV v[128];
    for (unsigned i = 0; i < count; ++i) {
      v[i].val = items[i].expected;
      v[i].uaddr = reinterpret_cast<uint64_t>(items[i].word);
      v[i].flags = kFutex32 | (items[i].shared ? 0u : static_cast<unsigned>(FUTEX_PRIVATE_FLAG));
      v[i].reserved = 0;
    }
    long rc = syscall(SYS_futex_waitv, v, count, 0, deadline, CLOCK_MONOTONIC);
    if (rc >= 0 || errno != ENOSYS) return;
    g_noWaitV = true;
  }
  // Kernels without futex_waitv: sleep on the first word in short slices so
  // the others are looked at again every millisecond.
  timespec rel = Remaining(deadline, 1000000L);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(items[0].word), items[0].shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE,
          items[0].expected, &rel, nullptr, 0);
}

}  // namespace platform::futex
