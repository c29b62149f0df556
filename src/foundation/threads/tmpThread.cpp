/*
 * Runs a derived class's Run on a thread kept by core_; Stop and the destructor share StopImpl,
 * which signals, waits and closes the handle, so that Start can be used again.
 */
#include "foundation/threads/tmpThread.h"

#include <memory>

#include "platform/crash/CrashSignals.h"

tmpThread::tmpThread() : core_(nullptr) {}

tmpThread::tmpThread(const char* name) : core_(name) {}

// Derived members are already destroyed here, so a derived class whose Run uses them must stop the
// thread in its own destructor.
tmpThread::~tmpThread() { StopImpl(-1); }

bool tmpThread::Start() {
  if (core_.Started()) return false;
  return core_.Begin(&tmpThread::ThreadProc, this);
}

void tmpThread::Stop(int32_t timeoutMs) { StopImpl(timeoutMs); }

void tmpThread::Stop() { tmpThread::Stop(-1); }

void tmpThread::SignalStop() { core_.StopEvent().Set(); }

void tmpThread::StopImpl(int32_t timeoutMs) {
  if (!core_.Started()) return;
  // A time-out of -1 becomes 0xFFFFFFFF, the infinite wait. The handle is closed even if the wait
  // timed out.
  core_.SignalAndWait(static_cast<DWORD>(timeoutMs));
  core_.CloseThreadHandle();
}

bool tmpThread::IsRunning() const { return core_.IsRunning(); }

void tmpThread::SetPriority(int32_t priority) { core_.SetPriority(priority); }

int32_t tmpThread::GetPriority() const { return core_.GetPriority(); }

unsigned tmpThread::ThreadProc(void* raw) {
  // Without a stack of its own for the fault handler, running out of this
  // thread's stack would end the process without a report.
  platform::EnsureAltSignalStack();
  std::unique_ptr<ThreadStartPackage> package(static_cast<ThreadStartPackage*>(raw));
  if (!package || !package->owner) return 0;
  // Held until Run returns, so the stop event outlives the deleted package.
  std::shared_ptr<ThreadControl> control = package->control;
  auto* self = static_cast<tmpThread*>(package->owner);
  package.reset();
  self->Run();
  return 0;
}
