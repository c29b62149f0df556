#pragma once
// One Win32 event with waits that answer 1 (signalled), 0 (timed out) or
// -1 (failed), and a wait on several events that answers a 1-based index.
//
// Waits come in a 64-bit form (all bits set: no limit; otherwise the low 32
// bits are passed on, so 0xFFFFFFFF is no limit too and larger values wrap)
// and a 32-bit form (Wait32, WaitForMultiple32) passed on unchanged.

#include <cstdint>

#include "platform/core/SecurityAttributes.h"
#include "platform/core/WinTypes.h"

class SyncEvent {
 public:
  // No event: a null handle.
  SyncEvent();
  // An unnamed event; the handle is null when creation fails.
  SyncEvent(bool manualReset, bool initialState);
  // Creates the named event or opens the existing one.
  SyncEvent(const char* name, bool manualReset, bool initialState);
  ~SyncEvent();

  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  // Each closes any held handle first.
  bool Create(bool manualReset, bool initialState);
  // True when created or opened; win::GetLastError() then tells which
  // (ERROR_ALREADY_EXISTS when opened). A null name gives false at once.
  bool CreateNamed(const char* name, bool manualReset, bool initialState, win::SECURITY_ATTRIBUTES* attributes);
  bool Open(const char* name);

  // CloseHandle's result, or 0 when no handle was held.
  BOOL Close();
  BOOL Set();
  BOOL Reset();
  bool IsSignalled() const;

  int Wait(uint64_t timeoutMs) const;
  int Wait32(uint32_t timeoutMs) const;

  // -2 when an alertable wait ran queued APCs, -1 on failure (also for more
  // than 64 events), 0 on time-out, else the 1-based index of the event.
  static int WaitForMultiple(unsigned count, SyncEvent* const* events, uint64_t timeoutMs, bool alertable);
  static int WaitForMultiple32(unsigned count, SyncEvent* const* events, uint32_t timeoutMs, bool alertable);

  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// A plain wait of the given number of milliseconds.
void SleepMilliseconds(uint32_t milliseconds);
