#pragma once
// Suspension of another thread of this process for a look at its stack.
// A signal sent to the thread makes it copy its registers and the top of
// its stack into a buffer and then wait inside the handler until it is
// released; the caller reads the copy meanwhile. One capture at a time.

#include <cstddef>
#include <cstdint>

#include "platform/crash/ExceptionRecord.h"

namespace platform {

struct ThreadSnapshot {
  win::CONTEXT context;
  // Copy of the thread's stack from its stack pointer (rounded down to 16
  // bytes) up to the first
  // unreadable byte or the copy limit.
  uint64_t stackStart = 0;
  const unsigned char* stack = nullptr;
  size_t stackSize = 0;

  // Reads from the copy only; false when any byte lies outside it.
  bool Read(uint64_t address, void* out, size_t length) const;
};

inline constexpr size_t kThreadSnapshotStackLimit = 256 * 1024;

// Stops the thread with this (kernel) id and fills the snapshot. False,
// with the last error set, when the id is the caller's own, the thread does
// not exist or does not answer within timeoutMs. On success the thread
// stays stopped, and every other capture waits, until ResumeCapturedThread.
bool SuspendThreadForCapture(DWORD threadId, ThreadSnapshot& snapshot, DWORD timeoutMs = 2000);

// Lets the captured thread run on; false when no thread is captured.
bool ResumeCapturedThread();

}  // namespace platform
