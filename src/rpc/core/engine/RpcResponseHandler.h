#pragma once
// Completes waiting calls with their responses, one at a time, in arrival
// order. The engine's dispatcher completes them itself (Complete); packets
// queued to the handler's thread are completed there (Handle).

#include "rpc/core/engine/RpcDispenser.h"

namespace CTRPC {

class RpcRegistry;

class RpcResponseHandler : public RpcDispenser {
 public:
  explicit RpcResponseHandler(RpcRegistry* registry) : registry_(registry) {}
  ~RpcResponseHandler() override;

  bool Accept(const RpcPacket&) override { return true; }
  void Handle(const RpcPacket& response) override;
  // Completes the waiting call on the calling (routing) thread.
  void Complete(RpcPacket&& response);

 private:
  RpcRegistry* registry_;
};

}  // namespace CTRPC
