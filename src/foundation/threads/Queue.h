#pragma once
// A work queue of caller-owned entries, linked both ways, with a count and
// an event that tells waiters when items are there. In manual-reset mode
// the event is set by every push and reset when a pop empties the queue; in
// auto mode a push into an empty queue sets it, and a pop sets it again
// while items remain. Every operation holds the queue's lock.

#include <cstdint>

#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"

template <class T>
class Queue {
 public:
  struct Entry {
    T item{};
    Entry* next = nullptr;
    Entry* prev = nullptr;
    Queue* queue = nullptr;  // the queue it is in, or null
  };

  // The event is made with the same reset mode, not signalled.
  explicit Queue(bool manualReset) : manual_(manualReset), event_(manualReset, false) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() { event_.Close(); }

  // False for an entry that is already in a queue.
  bool push(Entry* entry) {
    RecursiveMutexLock hold(lock_);
    if (!entry || entry->queue) return false;
    entry->next = nullptr;
    entry->prev = tail_;
    entry->queue = this;
    if (tail_) tail_->next = entry;
    else head_ = entry;
    tail_ = entry;
    ++count_;
    if (manual_ || count_ == 1) event_.Set();
    return true;
  }

  // The head, unlinked, or null when empty.
  Entry* pop() {
    RecursiveMutexLock hold(lock_);
    Entry* entry = head_;
    if (!entry) return nullptr;
    Unlink(entry);
    if (manual_) {
      if (count_ == 0) event_.Reset();
    } else if (count_ > 0) {
      event_.Set();
    }
    return entry;
  }

  // Unlinks an entry of this queue from anywhere; false otherwise.
  bool remove(Entry* entry) {
    RecursiveMutexLock hold(lock_);
    if (!entry || entry->queue != this) return false;
    Unlink(entry);
    if (manual_ && count_ == 0) event_.Reset();
    return true;
  }

  uint32_t count() {
    RecursiveMutexLock hold(lock_);
    return count_;
  }
  SyncEvent& event() { return event_; }

 private:
  void Unlink(Entry* entry) {
    if (entry->prev) entry->prev->next = entry->next;
    else head_ = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
    else tail_ = entry->prev;
    entry->next = entry->prev = nullptr;
    entry->queue = nullptr;
    --count_;
  }

  bool manual_;
  RecursiveMutex lock_;
  SyncEvent event_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  uint32_t count_ = 0;
};
