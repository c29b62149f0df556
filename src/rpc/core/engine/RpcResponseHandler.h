#pragma once
// Completes waiting calls with their responses, one at a time, in arrival
// order, on the response-handler thread.

#include "rpc/core/engine/RpcDispenser.h"

namespace CTRPC {

class RpcRegistry;

class RpcResponseHandler : public RpcDispenser {
 public:
  explicit RpcResponseHandler(RpcRegistry* registry) : registry_(registry) {}
  ~RpcResponseHandler() override;

  bool Accept(const RpcPacket&) override { return true; }
  void Handle(const RpcPacket& response) override;

 private:
  RpcRegistry* registry_;
};

}  // namespace CTRPC
