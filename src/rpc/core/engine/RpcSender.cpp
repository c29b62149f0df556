#include "rpc/core/engine/RpcSender.h"

#include "foundation/ipc/InterProcessCommunication.h"
#include "rpc/core/engine/RpcRegistry.h"

namespace CTRPC {

bool RpcSender::Send(const RpcPacket& packet) { return channel_->Send(packet.tags()); }

bool RpcSender::SendAndWait(const RpcPacket& request, RpcPacket* response) {
  RpcRequest pending;
  const int32_t id = request.GetId();
  if (!registry_->AddPending(id, &pending)) return false;
  if (!channel_->Send(request.tags())) {
    registry_->RemovePending(id);
    return false;
  }
  return Wait(&pending, response);
}

bool RpcSender::SendAndWait(const RpcPacket& params, const stringtagpacket& reserved, RpcPacket* response) {
  RpcRequest pending;
  int32_t id = 0;
  reserved.getInt("id", &id);
  if (!registry_->AddPending(id, &pending)) return false;
  if (!channel_->SendWithOverrides(params.tags(), reserved)) {
    registry_->RemovePending(id);
    return false;
  }
  return Wait(&pending, response);
}

bool RpcSender::Wait(RpcRequest* pending, RpcPacket* response) {
  registry_->Wait(pending);
  if (pending->answered) *response = std::move(pending->response);
  else *response = RpcPacket();
  return true;
}

}  // namespace CTRPC
