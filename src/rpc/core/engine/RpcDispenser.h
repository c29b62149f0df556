#pragma once
// A worker thread with a queue of packets: Accept (on the routing thread)
// decides whether a packet is queued; the thread takes packets one at a
// time, oldest first, and runs Handle on each. Stopping lets it finish
// what is queued; it ends at the first empty take.

#include <atomic>
#include <mutex>

#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/Thread.h"
#include "rpc/core/engine/RpcPacket.h"

namespace CTRPC {

class RpcDispenser : public Thread {
 public:
  RpcDispenser();
  ~RpcDispenser() override;

  // Queues the packet (moved in) when Accept says so; false when not
  // queued (also when memory runs out).
  bool Offer(RpcPacket&& packet);
  virtual bool Accept(const RpcPacket& packet) = 0;
  virtual void Handle(const RpcPacket& packet) = 0;

  // Asks the thread to end once the queue is empty.
  void SignalStop() override;

  // The storage of a handled packet for the next receive: a large value
  // then needs no new memory. False when none. Its values are wiped by the
  // receive that parses into it (or as it goes).
  bool TakeSpare(RpcPacket* packet);
  // Gives storage taken for a receive that did not use it back.
  void ReturnSpare(RpcPacket&& packet);

 protected:
  void Run() override;
  // The wait between two rounds of the queue, on the stop event and the
  // queue's event (`waits`, in that order): the 1-based index of the one
  // set, 0 to look at the queue at once, below 0 on failure.
  virtual int IdleWait(SyncEvent* const* waits, unsigned count);
  // After a round that handled at least one packet.
  virtual void Handled() {}
  // Wakes the thread for a look at the queue.
  void Nudge() { queued_.Set(); }

 private:
  struct Entry {
    RpcPacket item;
    Entry* next = nullptr;
  };
  // With the lock held: queues the entry last.
  void Push(Entry* entry);
  // Keeps `done` (a handled entry, or null) for the next packets and takes
  // the oldest queued one, under one hold of the lock.
  Entry* Pop(Entry* done);

  // The queue, oldest first, and entries kept for the next packets (a few,
  // so a call queues without allocating). Under queueLock_; `queued_` is
  // set after a push, outside the lock.
  std::mutex queueLock_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  Entry* free_ = nullptr;
  int freeCount_ = 0;
  SyncEvent queued_{false, false};
  // The thread running the queue (0 before it runs): a packet it queues
  // itself (while it routes frames) needs no signal, as it looks at the
  // queue before it waits again.
  std::atomic<DWORD> runner_{0};
  std::atomic<bool> stopping_{false};
  std::mutex spareLock_;
  RpcPacket spare_;  // one is kept
  bool hasSpare_ = false;
};

}  // namespace CTRPC
