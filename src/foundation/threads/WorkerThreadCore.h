#pragma once
// What Thread and tmpThread have in common: the thread handle and id, the
// requested priority and the control state the running thread shares with
// its owner (stop event and name).
//
// The control state is reference counted and the running thread holds a
// reference until it ends, so a stop that timed out and an owner that then
// goes away never leave the thread with a freed stop event or name.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/threads/SyncEvent.h"
#include "platform/core/WinTypes.h"

struct ThreadControl {
  ThreadControl() : stopEvent(true, false) {}
  SyncEvent stopEvent;  // manual reset, set to ask the thread to stop
  bool hasName = false;
  std::string name;
};

// Handed to the start routine; the routine deletes it.
struct ThreadStartPackage {
  void* owner;
  std::shared_ptr<ThreadControl> control;
};

class WorkerThreadCore {
 public:
  explicit WorkerThreadCore(const char* name);
  ~WorkerThreadCore();
  WorkerThreadCore(const WorkerThreadCore&) = delete;
  WorkerThreadCore& operator=(const WorkerThreadCore&) = delete;

  // Resets the stop event and creates the thread suspended, applies the
  // stored priority and resumes it. False (errno kept) when creation fails.
  bool Begin(unsigned (*startRoutine)(void*), void* owner);
  // Sets the stop event and waits for the thread; true when it ended.
  bool SignalAndWait(DWORD timeoutMs);
  // Closes and forgets the handle.
  void CloseThreadHandle();

  bool Started() const { return handle_ != nullptr; }
  bool IsRunning() const;
  void SetPriority(int32_t priority);
  int32_t GetPriority() const;

  SyncEvent& StopEvent() { return control_->stopEvent; }
  const char* Name() const { return control_->hasName ? control_->name.c_str() : nullptr; }
  HANDLE Handle() const { return handle_; }
  DWORD Id() const { return id_; }

 private:
  int32_t priority_ = 0;
  std::shared_ptr<ThreadControl> control_;
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};
