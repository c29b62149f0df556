#pragma once
// Incoming calls and interface queries. Accept (on the dispatcher thread)
// answers unknown methods and calls whose Peek declines at once and queues
// the rest; Handle (on the request-handler thread) runs Invoke and sends
// the response.

#include "rpc/core/engine/RpcDispenser.h"

namespace CTRPC {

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

 private:
  RpcRegistry* registry_;
  RpcSender* sender_;
};

}  // namespace CTRPC
