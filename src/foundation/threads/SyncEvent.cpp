/*
 * Wraps one owned event handle and turns the many Win32 wait results into a few small numbers.
 * Creating and opening replace the held handle, and the destructor closes the last one. The 64-bit
 * waits narrow their timeout first and then share their code with the 32-bit ones.
 */
#include "foundation/threads/SyncEvent.h"

#include "platform/core/Handle.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"

namespace {

// The narrowing keeps the low 32 bits: 0x100000005 waits 5 ms.
DWORD Win32Timeout(uint64_t timeoutMs) {
  return timeoutMs == UINT64_MAX ? win::INFINITE : static_cast<DWORD>(timeoutMs);
}

int WaitResult(DWORD result) {
  if (result == win::WAIT_OBJECT_0 || result == win::WAIT_ABANDONED) return 1;
  if (result == win::WAIT_TIMEOUT) return 0;
  return -1;
}

// Handles are copied into a fixed local array so a wait never allocates.
constexpr unsigned kLocalHandles = 100;

// Waits for any one of the events, not for all. When several are signalled, Win32 reports the
// lowest index, so callers put the event that must win first.
int WaitMany(unsigned count, SyncEvent* const* events, DWORD timeoutMs, bool alertable) {
  // More than the Win32 limit fails in the wait itself; never copy past the
  // local array.
  if (count > win::MAXIMUM_WAIT_OBJECTS || events == nullptr) return -1;
  HANDLE handles[kLocalHandles];
  for (unsigned i = 0; i < count; ++i) handles[i] = events[i] ? events[i]->Handle() : nullptr;
  DWORD result = win::WaitForMultipleObjectsEx(count, handles, FALSE, timeoutMs, alertable ? TRUE : FALSE);
  if (result == win::WAIT_IO_COMPLETION) return -2;
  if (result == win::WAIT_TIMEOUT) return 0;
  if (result == win::WAIT_FAILED) return -1;
  // Shifted by one to keep 0 free for the time-out: WAIT_OBJECT_0 + 1, the second event, gives 2.
  if (result < win::WAIT_OBJECT_0 + count) return static_cast<int>(result - win::WAIT_OBJECT_0) + 1;
  if (result >= win::WAIT_ABANDONED_0 && result < win::WAIT_ABANDONED_0 + count)
    return static_cast<int>(result - win::WAIT_ABANDONED_0) + 1;
  return -1;
}

}  // namespace

SyncEvent::SyncEvent() = default;

SyncEvent::SyncEvent(bool manualReset, bool initialState)
    : handle_(win::CreateEventA(nullptr, manualReset, initialState, nullptr)) {}

SyncEvent::SyncEvent(const char* name, bool manualReset, bool initialState)
    : handle_(win::CreateEventA(nullptr, manualReset, initialState, name)) {}

SyncEvent::~SyncEvent() { Close(); }

// The old event is closed before the new one is made, so a failure leaves a null handle and not
// the previous event.
bool SyncEvent::Create(bool manualReset, bool initialState) {
  Close();
  handle_ = win::CreateEventA(nullptr, manualReset, initialState, nullptr);
  return handle_ != nullptr;
}

bool SyncEvent::CreateNamed(const char* name, bool manualReset, bool initialState,
                            win::SECURITY_ATTRIBUTES* attributes) {
  if (name == nullptr) return false;
  Close();
  handle_ = win::CreateEventA(attributes, manualReset, initialState, name);
  return handle_ != nullptr;
}

// A null name is refused before Close, so the event held until then survives that call.
bool SyncEvent::Open(const char* name) {
  if (name == nullptr) return false;
  Close();
  handle_ = win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name);
  return handle_ != nullptr;
}

// Clearing the handle makes a second Close, or the destructor after an explicit one, do nothing.
BOOL SyncEvent::Close() {
  if (handle_ == nullptr) return 0;
  BOOL result = win::CloseHandle(handle_);
  handle_ = nullptr;
  return result;
}

BOOL SyncEvent::Set() { return win::SetEvent(handle_); }

BOOL SyncEvent::Reset() { return win::ResetEvent(handle_); }

// A wait of zero length polls the state. On an auto-reset event a true answer also consumes the
// signal, so the next waiter no longer sees it.
bool SyncEvent::IsSignalled() const { return win::WaitForSingleObject(handle_, 0) == win::WAIT_OBJECT_0; }

int SyncEvent::Wait(uint64_t timeoutMs) const {
  return WaitResult(win::WaitForSingleObject(handle_, Win32Timeout(timeoutMs)));
}

int SyncEvent::Wait32(uint32_t timeoutMs) const { return WaitResult(win::WaitForSingleObject(handle_, timeoutMs)); }

int SyncEvent::WaitForMultiple(unsigned count, SyncEvent* const* events, uint64_t timeoutMs, bool alertable) {
  return WaitMany(count, events, Win32Timeout(timeoutMs), alertable);
}

int SyncEvent::WaitForMultiple32(unsigned count, SyncEvent* const* events, uint32_t timeoutMs, bool alertable) {
  return WaitMany(count, events, timeoutMs, alertable);
}

void SleepMilliseconds(uint32_t milliseconds) { win::Sleep(milliseconds); }
