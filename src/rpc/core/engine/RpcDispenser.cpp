#include "rpc/core/engine/RpcDispenser.h"

#include <new>

#include "platform/threading/ThreadApi.h"

namespace CTRPC {

RpcDispenser::RpcDispenser() = default;

namespace {
constexpr int kEntriesKept = 4;
}

RpcDispenser::~RpcDispenser() {
  while (Entry* entry = Pop()) delete entry;
  while (Entry* entry = free_) {
    free_ = entry->next;
    delete entry;
  }
}

bool RpcDispenser::Offer(RpcPacket&& packet) {
  if (!Accept(packet)) return false;
  Entry* entry = nullptr;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (free_) {
      entry = free_;
      free_ = entry->next;
      --freeCount_;
    }
  }
  if (!entry) entry = new (std::nothrow) Entry;
  if (!entry) return false;
  entry->item = std::move(packet);
  entry->next = nullptr;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (tail_) tail_->next = entry;
    else head_ = entry;
    tail_ = entry;
  }
  // Set once the lock is free, so the woken thread does not at once block
  // on it; a set nobody sleeps on costs no wake. The thread itself, which
  // queues calls while it follows the channel or waits inside a call it
  // makes, empties the queue before it waits: a signal would only cost it
  // another round of waiting.
  if (win::GetCurrentThreadId() != runner_.load(std::memory_order_relaxed)) queued_.Set();
  return true;
}

RpcDispenser::Entry* RpcDispenser::Pop() {
  std::lock_guard<std::mutex> hold(queueLock_);
  Entry* entry = head_;
  if (!entry) return nullptr;
  head_ = entry->next;
  if (!head_) tail_ = nullptr;
  entry->next = nullptr;
  return entry;
}

void RpcDispenser::Recycle(Entry* entry) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (freeCount_ < kEntriesKept) {
      entry->next = free_;
      free_ = entry;
      ++freeCount_;
      return;
    }
  }
  delete entry;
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
    while (Entry* entry = Pop()) {
      Handle(entry->item);
      ReturnSpare(std::move(entry->item));
      Recycle(entry);
      handled = true;
    }
    if (handled) Handled();
    if (stopping_.load() || StopEvent().IsSignalled()) return;
  }
}

}  // namespace CTRPC
