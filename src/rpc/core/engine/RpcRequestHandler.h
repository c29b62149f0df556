#pragma once
// Incoming calls and interface queries. Accept (on the routing thread)
// answers unknown methods and calls whose Peek declines at once and queues
// the rest; Handle (on the request-handler thread) runs Invoke and sends
// the response. While idle the thread takes frames itself (so a call needs
// no hand-off to reach it), unless a caller of this end follows: then it
// steps down until it has handled a call, leaving the frames to the caller.

#include <atomic>

#include "rpc/core/engine/RpcDispenser.h"

namespace CTRPC {

class RpcDispatcher;
class RpcRegistry;
class RpcSender;

class RpcRequestHandler : public RpcDispenser {
 public:
  RpcRequestHandler(RpcRegistry* registry, RpcSender* sender) : registry_(registry), sender_(sender) {}
  ~RpcRequestHandler() override;

  bool Accept(const RpcPacket& call) override;
  void Handle(const RpcPacket& call) override;
  // Answers an interface query: status 1 when its "method" holds, in its
  // first 32 hex digits, an id registered with a handler.
  void AnswerInterfaceQuery(const RpcPacket& query);

  // The response to a call, without sending it: `results` with the call's
  // "id" and "method", "type" 2 and the status.
  static void CompleteResponse(const RpcPacket& call, bool ran, RpcPacket* results);

  // Set before the thread starts; null: the thread never takes frames.
  void SetRouter(RpcDispatcher* router) { router_ = router; }
  void StepDown();

 protected:
  int IdleWait(SyncEvent* const* waits, unsigned count) override;
  void Handled() override { stepDown_.store(false, std::memory_order_seq_cst); }

 private:
  RpcRegistry* registry_;
  RpcSender* sender_;
  RpcDispatcher* router_ = nullptr;
  std::atomic<bool> stepDown_{false};
  std::atomic<bool> following_{false};
  // The response's own tags, sent on top of the handler's results; set
  // again for every call (their storage reused) on the handler's thread.
  stringtagpacket responseTags_;
};

}  // namespace CTRPC
