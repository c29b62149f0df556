/*
 * Looks up a call's handler by method name, lets it answer and sends the response back under the
 * call's id. A queued call passes the lookup twice, in Accept and again in Handle, and gets its
 * response from Handle. Between calls IdleWait follows the router for frames; stepDown_ and
 * following_ settle with StepDown whether it may, and stepDown_ stays set until Handled clears it.
 */
#include "rpc/core/engine/RpcRequestHandler.h"

#include "foundation/text/HexText.h"
#include "foundation/text/WideToNarrow.h"
#include "foundation/threads/SyncEvent.h"
#include "rpc/core/engine/RpcDispatcher.h"
#include "rpc/core/engine/RpcRegistry.h"
#include "rpc/core/engine/RpcSender.h"

namespace CTRPC {

// Stopped here, not left to the base destructor: by then the overrides and responseTags_ of this
// class are gone.
RpcRequestHandler::~RpcRequestHandler() { Stop(); }

namespace {

// The call's method where it lies (empty text without one).
const std::u16string& MethodOf(const RpcPacket& call) {
  static const std::u16string kNone;
  const std::u16string* method = call.tags().findString("method");
  return method ? *method : kNone;
}

}  // namespace

void RpcRequestHandler::CompleteResponse(const RpcPacket& call, bool ran, RpcPacket* results) {
  // Results half filled by a handler that then failed must not travel with status 0.
  if (!ran) *results = RpcPacket();
  results->SetId(call.GetId());
  results->SetType(kRpcResponse);
  results->SetMethod(MethodOf(call));
  results->SetStatus(ran ? 1 : 0);
}

bool RpcRequestHandler::Accept(const RpcPacket& call) {
  RpcCallHandler* handler = call.HasMethod() ? registry_->FindMethod(MethodOf(call)) : nullptr;
  if (handler) {
    RpcPacket results;
    // A false Peek has already answered: its results go out with status 1, while an unknown method
    // gets status 0 below.
    if (handler->Peek(MethodOf(call), call, results)) return true;
    CompleteResponse(call, true, &results);
    sender_->Send(results);
    return false;
  }
  RpcPacket response;
  CompleteResponse(call, false, &response);
  sender_->Send(response);
  return false;
}

void RpcRequestHandler::Handle(const RpcPacket& call) {
  const std::u16string& method = MethodOf(call);
  RpcCallHandler* handler = registry_->FindMethod(method);
  RpcPacket results;
  const bool ran = handler != nullptr && handler->Invoke(method, call, results);
  // What CompleteResponse makes, sent without building it into the results.
  if (!ran) results.tags().clear();
  // These go on top of the results, so a handler that wrote its own "id" or "status" tag cannot
  // change the response's.
  responseTags_.setInt("id", call.GetId());
  responseTags_.setInt("type", kRpcResponse);
  responseTags_.setString("method", method);
  responseTags_.setInt("status", ran ? 1 : 0);
  sender_->Send(results, responseTags_);
  // Told after the send, and also when Invoke returned false.
  if (handler) handler->Answered(method);
}

void RpcRequestHandler::StepDown() {
  // Sequentially consistent against the thread's mark-then-look: either it
  // sees the step-down before it follows, or this sees it following and
  // wakes it once to step down.
  if (stepDown_.exchange(true, std::memory_order_seq_cst)) return;
  if (following_.load(std::memory_order_seq_cst)) Nudge();
}

int RpcRequestHandler::IdleWait(SyncEvent* const* waits, unsigned count) {
  if (router_ && !stepDown_.load(std::memory_order_seq_cst)) {
    following_.store(true, std::memory_order_seq_cst);
    IpcInOrder got = IpcInOrder::kUnsupported;
    unsigned woken = 0;
    if (!stepDown_.load(std::memory_order_seq_cst)) got = router_->Follow(waits, count, -1, &woken);
    following_.store(false, std::memory_order_seq_cst);
    // Shifted by one to keep 0 for "no event": waits[0] gives 1, waits[1] gives 2.
    if (got == IpcInOrder::kWoken) return static_cast<int>(woken) + 1;
    if (got == IpcInOrder::kTaken || got == IpcInOrder::kNothing || got == IpcInOrder::kTimedOut) return 0;
    // Not followed (stepped down, not connected or closed): a plain wait.
  }
  return RpcDispenser::IdleWait(waits, count);
}

void RpcRequestHandler::AnswerInterfaceQuery(const RpcPacket& query) {
  const std::u16string method = query.GetMethod();
  WideToNarrow narrow(method.c_str(), false);
  RpcInterfaceId id{};
  const bool decoded = narrow.Text() != nullptr && HexToBytes(id.data(), id.size(), narrow.Text());
  RpcPacket response;
  CompleteResponse(query, true, &response);
  response.SetStatus(decoded && registry_->SupportsInterface(id) ? 1 : 0);
  sender_->Send(response);
}

}  // namespace CTRPC
