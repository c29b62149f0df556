#include "rpc/core/engine/RpcRegistry.h"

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

bool RpcRegistry::AddPending(int32_t id, RpcRequest* request) {
  std::lock_guard<std::mutex> hold(lock_);
  return accepting_ && pending_.emplace(id, request).second;
}

void RpcRegistry::RemovePending(int32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  pending_.erase(id);
}

bool RpcRegistry::Complete(RpcPacket&& response) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = pending_.find(response.GetId());
    if (found == pending_.end()) return false;
    RpcRequest* request = found->second;
    pending_.erase(found);
    request->response = std::move(response);
    request->answered = true;
    // Last: once the caller sees it, it may leave and free the request.
    request->done.store(true, std::memory_order_release);
  }
  // After the lock, so the woken caller does not at once block on it.
  completed_.notify_all();
  return true;
}

void RpcRegistry::ReleaseAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& entry : pending_) entry.second->done.store(true, std::memory_order_release);
  pending_.clear();
  completed_.notify_all();
}

void RpcRegistry::Wait(RpcRequest* request) {
  std::unique_lock<std::mutex> hold(lock_);
  completed_.wait(hold, [request] { return request->done.load(std::memory_order_acquire); });
}

}  // namespace CTRPC
