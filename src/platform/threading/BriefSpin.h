#pragma once
// A bounded busy wait for hand-offs between threads of one process, which
// usually come within a few microseconds: looking again for that long is
// cheaper than a futex sleep and its wake-up. Never used on objects shared
// with another process, whose thread the spin might keep off the processor.

#include <time.h>

#include <cstdint>

namespace platform {

constexpr int64_t kBriefSpinNs = 30000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

inline int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// True as soon as ready() is; false once the spin time has passed.
template <class Ready>
bool SpinBriefly(Ready ready, int64_t spinNs = kBriefSpinNs) {
  const int64_t end = MonotonicNs() + spinNs;
  for (unsigned round = 1;; ++round) {
    if (ready()) return true;
    CpuRelax();
    if (round % 32 == 0 && MonotonicNs() >= end) return false;
  }
}

}  // namespace platform
