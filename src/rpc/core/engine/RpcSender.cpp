#include "rpc/core/engine/RpcSender.h"

#include <ctime>

#include "foundation/ipc/InterProcessCommunication.h"
#include "rpc/core/engine/RpcRegistry.h"

namespace CTRPC {

bool RpcSender::Send(const RpcPacket& packet) { return channel_->Send(packet.tags()); }

bool RpcSender::SendAndWait(const RpcPacket& request, RpcPacket* response) {
  RpcRequest pending;
  const int32_t id = request.GetId();
  if (!registry_->AddPending(id, &pending)) return false;
  uint64_t number = 0;
  if (!channel_->SendNumbered(request.tags(), stringtagpacket(), &number)) {
    registry_->RemovePending(id);
    return false;
  }
  return Wait(id, number, &pending, response);
}

bool RpcSender::SendAndWait(const RpcPacket& params, const stringtagpacket& reserved, RpcPacket* response) {
  RpcRequest pending;
  int32_t id = 0;
  reserved.getInt("id", &id);
  if (!registry_->AddPending(id, &pending)) return false;
  uint64_t number = 0;
  if (!channel_->SendNumbered(params.tags(), reserved, &number)) {
    registry_->RemovePending(id);
    return false;
  }
  return Wait(id, number, &pending, response);
}

bool RpcSender::Wait(int32_t id, uint64_t number, RpcRequest* pending, RpcPacket* response) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += acknowledgementTimeoutMs_ / 1000;
  deadline.tv_nsec += static_cast<long>(acknowledgementTimeoutMs_ % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // No answer yet: a request the peer never took fails the call.
  if (!registry_->Wait(pending, &deadline) && !channel_->AwaitAcknowledgement(number, acknowledgementTimeoutMs_)) {
    // Unless it was completed meanwhile: then its completion is waited for.
    if (registry_->RemovePending(id)) return false;
  }
  registry_->Wait(pending);
  if (pending->answered) *response = std::move(pending->response);
  else *response = RpcPacket();
  return true;
}

}  // namespace CTRPC
