#include "rpc/core/engine/RpcRegistry.h"

#include "platform/threading/Futex.h"

namespace CTRPC {

bool RpcRegistry::RegisterMethod(const std::u16string& method, RpcCallHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  return methods_.emplace(method, handler).second;
}

bool RpcRegistry::RegisterInterface(const RpcInterfaceId& id, RpcCallHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  return interfaces_.emplace(id, handler).second;
}

RpcCallHandler* RpcRegistry::FindMethod(const std::u16string& method) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = methods_.find(method);
  return found == methods_.end() ? nullptr : found->second;
}

bool RpcRegistry::SupportsInterface(const RpcInterfaceId& id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = interfaces_.find(id);
  return found != interfaces_.end() && found->second != nullptr;
}

void RpcRegistry::SetAccepting(bool accepting) {
  std::lock_guard<std::mutex> hold(lock_);
  accepting_ = accepting;
}

std::vector<std::pair<int32_t, RpcRequest*>>::iterator RpcRegistry::FindPending(int32_t id) {
  auto found = pending_.begin();
  while (found != pending_.end() && found->first != id) ++found;
  return found;
}

bool RpcRegistry::AddPending(int32_t id, RpcRequest* request) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!accepting_ || FindPending(id) != pending_.end()) return false;
  pending_.emplace_back(id, request);
  return true;
}

bool RpcRegistry::RemovePending(int32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = FindPending(id);
  if (found == pending_.end()) return false;
  *found = pending_.back();
  pending_.pop_back();
  return true;
}

bool RpcRegistry::Complete(RpcPacket&& response) {
  RpcRequest* request = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = FindPending(response.GetId());
    if (found == pending_.end()) return false;
    request = found->second;
    *found = pending_.back();
    pending_.pop_back();
    request->response = std::move(response);
    request->answered = true;
  }
  // After the lock, so the woken caller does not at once block on it.
  Release(request);
  return true;
}

void RpcRegistry::ReleaseAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& entry : pending_) Release(entry.second);
  pending_.clear();
}

void RpcRegistry::WakeWaiters() {
  // Set under the lock: a request in the map has not been released, so
  // its caller is still there.
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& entry : pending_)
    if (entry.second->wake) entry.second->wake->Set();
}

void RpcRegistry::Release(RpcRequest* request) {
  std::atomic<uint32_t>& word = request->state;
  // Kept before the mark: once done, the caller may leave and take the
  // request with it. An event set after that is a spurious wake of the
  // caller's next wait, which looks at its own state again.
  std::shared_ptr<SyncEvent> wake = request->wake;
  // Only a sleeping caller costs a wake. The wake names the word's address
  // alone: should the caller have left already, it is a spurious wake of
  // whatever waits there now, which every waiter of this kind allows.
  if (word.exchange(RpcRequest::kDone, std::memory_order_acq_rel) == RpcRequest::kSleeping)
    platform::futex::WakeAll(word, false);
  if (wake) wake->Set();
}

bool RpcRegistry::Wait(RpcRequest* request, const timespec* deadline) {
  std::atomic<uint32_t>& word = request->state;
  for (;;) {
    uint32_t state = word.load(std::memory_order_acquire);
    if (state == RpcRequest::kDone) return true;
    if (deadline) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline->tv_sec || (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec))
        return false;
    }
    if (state == RpcRequest::kWaiting &&
        !word.compare_exchange_strong(state, RpcRequest::kSleeping, std::memory_order_acq_rel))
      continue;
    const platform::futex::WaitItem item{&word, RpcRequest::kSleeping, false};
    platform::futex::WaitAny(&item, 1, deadline);
  }
}

}  // namespace CTRPC
