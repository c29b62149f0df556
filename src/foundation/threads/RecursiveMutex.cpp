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

void RecursiveMutex::Lock() {
  if (!section_) return;
  win::EnterCriticalSection(section_);
  ++count_;
  owner_ = win::GetCurrentThreadId();
}

void RecursiveMutex::Unlock() {
  if (!section_ || count_ == 0 || owner_ != win::GetCurrentThreadId()) return;
  if (--count_ == 0) owner_ = 0;
  win::LeaveCriticalSection(section_);
}
