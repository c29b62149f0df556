#include "rpc/core/engine/RpcDispatcher.h"

#include <new>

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

IpcInOrder RpcDispatcher::Follow(SyncEvent* const* wakes, unsigned count, int32_t timeoutMs, unsigned* woken) {
  // Received into the storage of a call already handled, when there is
  // one: a large parameter is then neither allocated nor cleared again.
  RpcPacket packet;
  requests_->TakeSpare(&packet);
  const IpcInOrder got = channel_->ReceiveInOrder(&packet.tags(), routing_, wakes, count, timeoutMs, woken);
  if (got != IpcInOrder::kTaken) {
    requests_->ReturnSpare(std::move(packet));
    return got;
  }
  std::lock_guard<std::mutex> hold(routing_, std::adopt_lock);
  try {
    Route(std::move(packet));
  } catch (const std::bad_alloc&) {
    // The packet is lost, as one the channel could not take; the waiting
    // thread that followed must not be left by an exception.
  }
  return got;
}

void RpcDispatcher::CallerFollows() { requests_->StepDown(); }

void RpcDispatcher::Run() {
  while (!stop_.load()) {
    RpcPacket packet;
    requests_->TakeSpare(&packet);
    const IpcInOrder got = channel_->ReceiveQueuedInOrder(&packet.tags(), routing_, -1);
    if (got == IpcInOrder::kTaken) {
      std::lock_guard<std::mutex> hold(routing_, std::adopt_lock);
      Route(std::move(packet));
      continue;
    }
    if (got != IpcInOrder::kUnsupported) {
      if (got == IpcInOrder::kClosed) return;
      requests_->ReturnSpare(std::move(packet));
      continue;
    }
    // A channel that only receives: its packets come here, one at a time.
    packet.tags().wipeValuesInPlace();
    if (!channel_->Receive(&packet.tags(), -1)) return;
    std::lock_guard<std::mutex> hold(routing_);
    Route(std::move(packet));
  }
}

}  // namespace CTRPC
