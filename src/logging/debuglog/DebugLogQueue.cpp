/*
 * Passes heap-allocated log entries from the logging threads to the logger thread in order of
 * arrival; entries still queued at destruction are deleted.
 */
#include "logging/debuglog/DebugLogQueue.h"

#include <new>

DebugLogQueue::~DebugLogQueue() {
  for (DebugLogEntry* entry : entries_) delete entry;
}

void DebugLogQueue::Push(DebugLogEntry* entry) {
  RecursiveMutexLock guard(lock_);
  try {
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    delete entry;
  }
}

DebugLogEntry* DebugLogQueue::Pop() {
  RecursiveMutexLock guard(lock_);
  if (entries_.empty()) return nullptr;
  DebugLogEntry* entry = entries_.front();
  entries_.pop_front();
  return entry;
}

// A snapshot only: other threads may push as soon as the lock is released.
size_t DebugLogQueue::Size() {
  RecursiveMutexLock guard(lock_);
  return entries_.size();
}
