#include "rpc/core/engine/RpcSender.h"

#include <memory>
#include <new>

#include "foundation/ipc/InterProcessCommunication.h"
#include "platform/threading/Wait.h"
#include "rpc/core/engine/RpcDispatcher.h"
#include "rpc/core/engine/RpcRegistry.h"

namespace CTRPC {

namespace {

// How long a call follows for its response before it makes sure the peer
// took its request. A peer whose threads are all busy takes frames only
// once woken for them, which that check does: a call then waits about this
// long more, never the whole acknowledgement time. At least a timer tick
// past 2 ms: a shorter deadline is often the processor's next timer event,
// and arming and cancelling it on every call costs more than the call.
uint32_t ResponseGraceMs() { return platform::PastNextTickMilliseconds(2); }

timespec After(uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// Milliseconds left until the deadline (-1 without one, 0 once passed).
int32_t Left(const timespec* deadline) {
  if (!deadline) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
  if (ns <= 0) return 0;
  return static_cast<int32_t>((ns + 999999) / 1000000);
}

// The calling thread's event for its calls, made once per thread.
std::shared_ptr<SyncEvent> ThreadWake() {
  thread_local std::shared_ptr<SyncEvent> wake;
  if (!wake) {
    auto* event = new (std::nothrow) SyncEvent(false, false);
    if (event && event->Handle() == nullptr) {
      delete event;
      event = nullptr;
    }
    if (event) wake.reset(event);
  }
  return wake;
}

}  // namespace

bool RpcSender::Send(const RpcPacket& packet) { return channel_->Send(packet.tags()); }

bool RpcSender::Send(const RpcPacket& packet, const stringtagpacket& overrides) {
  return channel_->SendWithOverrides(packet.tags(), overrides);
}

bool RpcSender::Register(int32_t id, RpcRequest* pending) {
  if (router_) {
    pending->wake = ThreadWake();
    // A set left over from the thread's last call is dropped.
    if (pending->wake) pending->wake->Reset();
  }
  return registry_->AddPending(id, pending);
}

bool RpcSender::SendAndWait(const RpcPacket& request, RpcPacket* response) {
  RpcRequest pending;
  const int32_t id = request.GetId();
  if (!Register(id, &pending)) return false;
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
  if (!Register(id, &pending)) return false;
  uint64_t number = 0;
  if (!channel_->SendNumbered(params.tags(), reserved, &number)) {
    registry_->RemovePending(id);
    return false;
  }
  return Wait(id, number, &pending, response);
}

bool RpcSender::AwaitDone(RpcRequest* pending, const timespec* deadline) {
  SyncEvent* wake = pending->wake.get();
  if (!wake) return registry_->Wait(pending, deadline);
  bool following = false, followable = router_ != nullptr;
  bool done = false;
  for (;;) {
    if (pending->state.load(std::memory_order_acquire) == RpcRequest::kDone) {
      done = true;
      break;
    }
    const int32_t left = Left(deadline);
    if (left == 0) break;
    if (followable && !following) {
      bool expected = false;
      following = callerFollows_.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
      if (following) router_->CallerFollows();
    }
    if (following) {
      unsigned woken = 0;
      const IpcInOrder got = router_->Follow(&wake, 1, left, &woken);
      if (got != IpcInOrder::kUnsupported && got != IpcInOrder::kClosed) continue;
      // Nothing to follow: the call's completion comes through the
      // dispatcher, or from Stop.
      followable = false;
      following = false;
      callerFollows_.store(false, std::memory_order_seq_cst);
      if (asideWaiting_.load(std::memory_order_seq_cst) != 0) registry_->WakeWaiters();
      continue;
    }
    // Another caller follows and routes this call's response, or hands
    // the following on when it leaves (a set of this event).
    asideWaiting_.fetch_add(1, std::memory_order_seq_cst);
    if (followable && !callerFollows_.load(std::memory_order_seq_cst)) {
      asideWaiting_.fetch_sub(1, std::memory_order_seq_cst);
      continue;
    }
    wake->Wait(left < 0 ? ~uint64_t{0} : static_cast<uint64_t>(left));
    asideWaiting_.fetch_sub(1, std::memory_order_seq_cst);
  }
  if (following) {
    callerFollows_.store(false, std::memory_order_seq_cst);
    // A caller left waiting aside follows next.
    if (asideWaiting_.load(std::memory_order_seq_cst) != 0) registry_->WakeWaiters();
  }
  return done;
}

bool RpcSender::Wait(int32_t id, uint64_t number, RpcRequest* pending, RpcPacket* response) {
  const timespec grace = After(router_ ? ResponseGraceMs() : acknowledgementTimeoutMs_);
  // No answer yet: a request the peer never took fails the call.
  if (!AwaitDone(pending, &grace) && !channel_->AwaitAcknowledgement(number, acknowledgementTimeoutMs_)) {
    // Unless it was completed meanwhile: then its completion is waited for.
    if (registry_->RemovePending(id)) return false;
  }
  AwaitDone(pending, nullptr);
  if (pending->answered) *response = std::move(pending->response);
  else *response = RpcPacket();
  return true;
}

}  // namespace CTRPC
