#pragma once
// The engine's three maps: calls waiting for their response (by call id, the
// calling thread's id), method handlers by name and interface handlers by
// 16-byte id. One mutex guards them, held only while a map is touched and
// never during a send or a wait.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/threads/SyncEvent.h"

#include "rpc/core/engine/RpcCallHandler.h"
#include "rpc/core/engine/RpcPacket.h"

namespace CTRPC {

using RpcInterfaceId = std::array<uint8_t, 16>;

// A call waiting for its response; lives on the caller's stack.
struct RpcRequest {
  RpcPacket response;
  bool answered = false;  // a response was stored
  // kWaiting, kSleeping (the caller sleeps on this word) or kDone
  // (completed or released; set last, then the caller may leave).
  std::atomic<uint32_t> state{0};
  static constexpr uint32_t kWaiting = 0, kSleeping = 1, kDone = 2;
  // The caller's own event, set once the call is done (when given): a
  // caller that follows the channel waits on it beside the frames. Shared,
  // so a completer that sets it after the caller left sets a live event.
  std::shared_ptr<SyncEvent> wake;
};

class RpcRegistry {
 public:
  bool RegisterMethod(const std::u16string& method, RpcCallHandler* handler);
  bool RegisterInterface(const RpcInterfaceId& id, RpcCallHandler* handler);
  RpcCallHandler* FindMethod(const std::u16string& method);
  // True when the id is registered with a handler.
  bool SupportsInterface(const RpcInterfaceId& id);

  // Opens or closes the pending map: while closed, AddPending fails.
  void SetAccepting(bool accepting);
  // False when the id is already pending or the registry is closed.
  bool AddPending(int32_t id, RpcRequest* request);
  // True when the call was still waiting (it is not any more).
  bool RemovePending(int32_t id);
  // Stores the response in the call of its id and releases it; false
  // (dropped) when no call waits under that id.
  bool Complete(RpcPacket&& response);
  // Releases every waiting call without a response and empties the map.
  void ReleaseAll();
  // Wakes every waiting call that has an event, so that each looks again
  // whether it can follow the channel (one will).
  void WakeWaiters();
  // Waits until the call is completed or released, or the time passes (no
  // limit when null: an absolute CLOCK_MONOTONIC time). True when done.
  bool Wait(RpcRequest* request, const timespec* deadline = nullptr);

 private:
  // Marks the call done and wakes its caller if it sleeps. Nothing of the
  // request is touched after the mark.
  static void Release(RpcRequest* request);

  std::mutex lock_;
  bool accepting_ = false;
  // The calls waiting for their responses: a few at a time, so a short
  // list that keeps its storage (no allocation per call).
  std::vector<std::pair<int32_t, RpcRequest*>> pending_;
  std::vector<std::pair<int32_t, RpcRequest*>>::iterator FindPending(int32_t id);
  std::map<std::u16string, RpcCallHandler*> methods_;
  std::map<RpcInterfaceId, RpcCallHandler*> interfaces_;
};

}  // namespace CTRPC
