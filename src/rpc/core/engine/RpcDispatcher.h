#pragma once
// Receives every packet from the channel and routes it by "type": queries
// are answered here, calls go to the request handler's Accept, responses
// to the response handler; anything else is dropped.

#include <atomic>

#include "foundation/threads/Thread.h"

class InterProcessCommunication;

namespace CTRPC {

class RpcRequestHandler;
class RpcResponseHandler;
class RpcPacket;

class RpcDispatcher : public Thread {
 public:
  RpcDispatcher(InterProcessCommunication* channel, RpcRequestHandler* requests, RpcResponseHandler* responses)
      : channel_(channel), requests_(requests), responses_(responses) {}
  ~RpcDispatcher() override;

  void SetStopFlag() { stop_.store(true); }
  // One packet's routing, as the thread does it.
  void Route(RpcPacket&& packet);

 protected:
  void Run() override;

 private:
  InterProcessCommunication* channel_;
  RpcRequestHandler* requests_;
  RpcResponseHandler* responses_;
  std::atomic<bool> stop_{false};
};

}  // namespace CTRPC
