#include "foundation/threads/RecursiveMutex.h"

#include "platform/threading/CriticalSection.h"
#include "platform/threading/ThreadApi.h"

RecursiveMutex::RecursiveMutex() : section_(new win::CRITICAL_SECTION) { win::InitializeCriticalSection(section_); }

RecursiveMutex::~RecursiveMutex() {
  if (section_) {
    win::DeleteCriticalSection(section_);
    delete section_;
    section_ = nullptr;
  }
  owner_ = 0;
}

// The count and owner are written only by the holder, inside the lock,
// which orders them for the next holder: relaxed accesses suffice (the
// channel takes this lock several times per message).
void RecursiveMutex::Lock() {
  if (!section_) return;
  win::EnterCriticalSection(section_);
  count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  owner_.store(win::GetCurrentThreadId(), std::memory_order_relaxed);
}

void RecursiveMutex::Unlock() {
  if (!section_) return;
  const LONG count = count_.load(std::memory_order_relaxed);
  if (count == 0 || owner_.load(std::memory_order_relaxed) != win::GetCurrentThreadId()) return;
  count_.store(count - 1, std::memory_order_relaxed);
  if (count == 1) owner_.store(0, std::memory_order_relaxed);
  win::LeaveCriticalSection(section_);
}
