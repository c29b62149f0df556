#pragma once
// Base of every long-running worker. A derived class supplies Run, which
// waits on the stop event and returns once it is set; the base starts,
// names, prioritises, signals and stops the thread and reports failures and
// hung threads to the levelled debug logger.
//
// Start, Stop and the destructor belong to the owning thread; SignalStop,
// IsRunning and the stop event may be used from any thread. Since the base
// destructor runs after the derived parts are gone, owners stop a derived
// thread before destroying it.

#include <cstdint>

#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/WorkerThreadCore.h"
#include "platform/core/WinTypes.h"

class Thread {
 public:
  Thread();
  // A private copy of the name; null gives none.
  explicit Thread(const char* name);
  // The name converted with the calling thread's ANSI code page.
  explicit Thread(const WCHAR* name);
  // Stops the thread without time-out (the base's own stop).
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False while a thread is held, even one that has ended by itself, until
  // Stop; otherwise creates the thread suspended, applies the priority and
  // lets it run.
  virtual bool Start();
  // Signals the stop event and waits up to timeoutMs (-1: no limit); a
  // thread that does not end in time is logged as hung and given up.
  virtual void Stop(int32_t timeoutMs);
  // The base's timed Stop with -1.
  virtual void Stop();
  virtual void SignalStop();

  // As Stop, but a thread that does not end in time stays held (it still
  // counts as started) and *stopped becomes false; true otherwise.
  void StopAndReport(int32_t timeoutMs, bool* stopped);
  bool IsRunning() const;

  // Priorities below -2 mean idle (read back as -100), above 2 time
  // critical (read back as 100).
  void SetPriority(int32_t priority);
  int32_t GetPriority() const;

  const char* Name() const { return core_.Name(); }
  DWORD ThreadId() const { return core_.Id(); }
  HANDLE ThreadHandle() const { return core_.Handle(); }

  // Writes the call stack of a hung thread to the debug log under the
  // control of registry values below HKEY_LOCAL_MACHINE keyPath; counter
  // is the caller's measure, compared with count and frequency (defined
  // with the call-stack dump in the logging library).
  void DumpHungThreadStack(const char* keyPath, int32_t count, int32_t counter, int32_t frequency);

 protected:
  virtual void Run() = 0;
  SyncEvent& StopEvent() { return core_.StopEvent(); }

  int32_t lastDumpCounter_ = 0;  // counter value of the last stack dump

 private:
  static unsigned ThreadProc(void* package);
  void StopImpl(int32_t timeoutMs, bool keepOnTimeout, bool* stopped);

  WorkerThreadCore core_;
};
