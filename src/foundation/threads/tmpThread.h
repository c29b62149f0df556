#pragma once
// The plainer worker base of the shared-memory channel: as Thread, but it
// logs nothing, does not register its name with the debug logger and has
// no wide-name constructor, no StopAndReport and no stack dump.

#include <cstdint>

#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/WorkerThreadCore.h"
#include "platform/core/WinTypes.h"

class tmpThread {
 public:
  tmpThread();
  explicit tmpThread(const char* name);
  virtual ~tmpThread();

  tmpThread(const tmpThread&) = delete;
  tmpThread& operator=(const tmpThread&) = delete;

  virtual bool Start();
  virtual void Stop(int32_t timeoutMs);
  virtual void Stop();
  virtual void SignalStop();

  bool IsRunning() const;
  void SetPriority(int32_t priority);
  int32_t GetPriority() const;

  const char* Name() const { return core_.Name(); }
  DWORD ThreadId() const { return core_.Id(); }

 protected:
  virtual void Run() = 0;
  SyncEvent& StopEvent() { return core_.StopEvent(); }

 private:
  static unsigned ThreadProc(void* package);
  void StopImpl(int32_t timeoutMs);

  WorkerThreadCore core_;
};
