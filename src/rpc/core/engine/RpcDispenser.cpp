#include "rpc/core/engine/RpcDispenser.h"

#include <new>

#include "platform/threading/ThreadApi.h"

namespace CTRPC {

RpcDispenser::RpcDispenser() = default;

namespace {
constexpr int kEntriesKept = 4;
}

RpcDispenser::~RpcDispenser() {
  while (Entry* entry = Pop(nullptr)) delete entry;
  while (Entry* entry = free_) {
    free_ = entry->next;
    delete entry;
  }
}

void RpcDispenser::Push(Entry* entry) {
  entry->next = nullptr;
  if (tail_) tail_->next = entry;
  else head_ = entry;
  tail_ = entry;
}

bool RpcDispenser::Offer(RpcPacket&& packet) {
  if (!Accept(packet)) return false;
  bool queued = false;
  {
    // A kept entry takes the packet and queues under one hold of the lock.
    std::lock_guard<std::mutex> hold(queueLock_);
    if (Entry* entry = free_) {
      free_ = entry->next;
      --freeCount_;
      entry->item = std::move(packet);
      Push(entry);
      queued = true;
    }
  }
  if (!queued) {
    Entry* entry = new (std::nothrow) Entry;
    if (!entry) return false;
    entry->item = std::move(packet);
    std::lock_guard<std::mutex> hold(queueLock_);
    Push(entry);
  }
  // Set once the lock is free, so the woken thread does not at once block
  // on it; a set nobody sleeps on costs no wake. The thread itself, which
  // queues calls while it follows the channel or waits inside a call it
  // makes, empties the queue before it waits: a signal would only cost it
  // another round of waiting.
  if (win::GetCurrentThreadId() != runner_.load(std::memory_order_relaxed)) queued_.Set();
  return true;
}

RpcDispenser::Entry* RpcDispenser::Pop(Entry* done) {
  Entry* surplus = nullptr;
  Entry* entry = nullptr;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (done) {
      if (freeCount_ < kEntriesKept) {
        done->next = free_;
        free_ = done;
        ++freeCount_;
      } else {
        surplus = done;
      }
    }
    entry = head_;
    if (entry) {
      head_ = entry->next;
      if (!head_) tail_ = nullptr;
      entry->next = nullptr;
    }
  }
  delete surplus;
  return entry;
}

void RpcDispenser::ReturnSpare(RpcPacket&& handled) {
  std::lock_guard<std::mutex> hold(spareLock_);
  if (hasSpare_) return;  // goes, wiped as it goes
  spare_ = std::move(handled);
  hasSpare_ = true;
}

bool RpcDispenser::TakeSpare(RpcPacket* packet) {
  std::lock_guard<std::mutex> hold(spareLock_);
  if (!hasSpare_) return false;
  *packet = std::move(spare_);
  hasSpare_ = false;
  return true;
}

void RpcDispenser::SignalStop() {
  stopping_.store(true);
  queued_.Set();
  Thread::SignalStop();
}

int RpcDispenser::IdleWait(SyncEvent* const* waits, unsigned count) {
  return SyncEvent::WaitForMultiple(count, waits, ~uint64_t{0}, false);
}

void RpcDispenser::Run() {
  runner_.store(win::GetCurrentThreadId(), std::memory_order_relaxed);
  SyncEvent* waits[2] = {&StopEvent(), &queued_};
  for (;;) {
    if (IdleWait(waits, 2) < 0) return;
    bool handled = false;
    for (Entry* entry = Pop(nullptr); entry; entry = Pop(entry)) {
      Handle(entry->item);
      ReturnSpare(std::move(entry->item));
      handled = true;
    }
    if (handled) Handled();
    if (stopping_.load() || StopEvent().IsSignalled()) return;
  }
}

}  // namespace CTRPC
