#include "rpc/core/engine/RpcDispenser.h"

#include <new>

namespace CTRPC {

RpcDispenser::RpcDispenser() = default;

RpcDispenser::~RpcDispenser() {
  while (Queue<RpcPacket>::Entry* entry = queue_.pop()) delete entry;
}

bool RpcDispenser::Offer(RpcPacket&& packet) {
  if (!Accept(packet)) return false;
  auto* entry = new (std::nothrow) Queue<RpcPacket>::Entry;
  if (!entry) return false;
  entry->item = std::move(packet);
  queue_.push(entry);
  return true;
}

void RpcDispenser::KeepSpare(RpcPacket&& handled) {
  handled.tags().wipeValuesInPlace();
  std::lock_guard<std::mutex> hold(spareLock_);
  if (hasSpare_) return;  // goes, wiped again as it goes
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
  queue_.event().Set();
  Thread::SignalStop();
}

void RpcDispenser::Run() {
  SyncEvent* waits[2] = {&StopEvent(), &queue_.event()};
  for (;;) {
    if (SyncEvent::WaitForMultiple(2, waits, ~uint64_t{0}, false) < 0) return;
    while (Queue<RpcPacket>::Entry* entry = queue_.pop()) {
      Handle(entry->item);
      KeepSpare(std::move(entry->item));
      delete entry;
    }
    if (stopping_.load() || StopEvent().IsSignalled()) return;
  }
}

}  // namespace CTRPC
