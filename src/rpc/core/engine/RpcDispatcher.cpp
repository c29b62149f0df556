#include "rpc/core/engine/RpcDispatcher.h"

#include "foundation/ipc/InterProcessCommunication.h"
#include "rpc/core/engine/RpcRequestHandler.h"
#include "rpc/core/engine/RpcResponseHandler.h"

namespace CTRPC {

RpcDispatcher::~RpcDispatcher() { Stop(); }

void RpcDispatcher::Route(RpcPacket&& packet) {
  switch (packet.GetType()) {
    case kRpcInterfaceQuery:
      requests_->AnswerInterfaceQuery(packet);
      break;
    case kRpcCall:
      requests_->Offer(std::move(packet));
      break;
    case kRpcResponse:
      // Completed here, in arrival order: a hand-off to the response
      // handler's thread would only add a wake-up to every call.
      responses_->Complete(std::move(packet));
      break;
    default:
      break;
  }
}

void RpcDispatcher::Run() {
  while (!stop_.load()) {
    // Received into the storage of a call already handled, when there is
    // one: a large parameter is then neither allocated nor cleared again.
    RpcPacket packet;
    requests_->TakeSpare(&packet);
    if (!channel_->Receive(&packet.tags(), -1)) return;
    Route(std::move(packet));
  }
}

}  // namespace CTRPC
