#include "rpc/core/engine/RpcResponseHandler.h"

#include "rpc/core/engine/RpcRegistry.h"

namespace CTRPC {

RpcResponseHandler::~RpcResponseHandler() { Stop(); }

void RpcResponseHandler::Handle(const RpcPacket& response) { Complete(RpcPacket(response)); }

void RpcResponseHandler::Complete(RpcPacket&& response) {
  // A response for no waiting call (gone, or the engine stopped) is dropped.
  registry_->Complete(std::move(response));
}

}  // namespace CTRPC
