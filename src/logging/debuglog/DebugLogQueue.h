#pragma once
// The queue between the logging threads and the logger thread: owned
// entries, pushed at the back and popped at the front, each under the lock.

#include <cstddef>
#include <deque>

#include "foundation/threads/RecursiveMutex.h"
#include "logging/debuglog/DebugLogEntry.h"

class DebugLogQueue {
 public:
  DebugLogQueue() = default;
  ~DebugLogQueue();
  DebugLogQueue(const DebugLogQueue&) = delete;
  DebugLogQueue& operator=(const DebugLogQueue&) = delete;

  // Takes ownership; an entry that cannot be queued for lack of memory is
  // deleted and the line lost.
  void Push(DebugLogEntry* entry);
  // The oldest entry (the caller deletes it), or null when empty.
  DebugLogEntry* Pop();
  size_t Size();

 private:
  RecursiveMutex lock_;
  std::deque<DebugLogEntry*> entries_;
};
