#pragma once
// Every wait of the engine goes through one clock: the launch's wait for
// the previous operation, the destructor's wait for the worker, the pauses
// of the connection steps. Tests give a clock that runs each wait at once
// and records it.

#include <cstdint>

class SyncEvent;

class LoaderClock {
 public:
  virtual ~LoaderClock() = default;
  // Milliseconds, wrapping at 32 bits.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // 1 signalled, 0 timed out, -1 failed.
  virtual int Wait(const SyncEvent& event, uint32_t milliseconds) = 0;

  // The real clock of the process.
  static LoaderClock& System();
};
