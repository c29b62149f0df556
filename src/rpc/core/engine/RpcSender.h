#pragma once
// Sends packets on the engine's channel; a call waits for its response.
// A waiting call follows the channel itself (one caller at a time), so its
// response reaches it without a hand-off; the others wait on their events.

#include <atomic>
#include <cstdint>
#include <ctime>

#include "rpc/core/engine/RpcPacket.h"

class InterProcessCommunication;

namespace CTRPC {

class RpcDispatcher;
class RpcRegistry;
struct RpcRequest;

class RpcSender {
 public:
  // A call whose response has not come within `acknowledgementTimeoutMs`
  // makes sure the channel took its request; it fails when not.
  RpcSender(InterProcessCommunication* channel, RpcRegistry* registry, uint32_t acknowledgementTimeoutMs = 5000)
      : channel_(channel), registry_(registry), acknowledgementTimeoutMs_(acknowledgementTimeoutMs) {}
  bool Send(const RpcPacket& packet);
  // The packet with the entries of `overrides` set on top, without a copy.
  bool Send(const RpcPacket& packet, const stringtagpacket& overrides);
  // Registers the call under its id, sends it and waits without a time
  // limit for its response (or for the engine to stop, leaving `response`
  // empty). False when the id is already pending, the engine is stopped
  // or the send fails.
  bool SendAndWait(const RpcPacket& request, RpcPacket* response);
  // The same for the request made of `params` with the `reserved` tags
  // ("method", "id", "type") set on top, without copying the params.
  bool SendAndWait(const RpcPacket& params, const stringtagpacket& reserved, RpcPacket* response);

  // Set before any call; null: calls wait for their responses to be routed.
  void SetRouter(RpcDispatcher* router) { router_ = router; }

 private:
  bool Register(int32_t id, RpcRequest* pending);
  bool Wait(int32_t id, uint64_t number, RpcRequest* pending, RpcPacket* response);
  // Until the call is done or the deadline (none when null) passes; true
  // when done.
  bool AwaitDone(RpcRequest* pending, const timespec* deadline);

  InterProcessCommunication* channel_;
  RpcRegistry* registry_;
  uint32_t acknowledgementTimeoutMs_;
  RpcDispatcher* router_ = nullptr;
  std::atomic<bool> callerFollows_{false};
  // Callers waiting on their events alone while another follows.
  std::atomic<int32_t> asideWaiting_{0};
};

}  // namespace CTRPC
