// Request bodies put on the transport with flow control.

#include <algorithm>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/threading/Wait.h"

namespace {

constexpr uint32_t kQueueLimit = 1048576;  // bytes waiting in the transport's send queue
constexpr DWORD kCheckInterval = 49;       // ms between examinations of the queue

}  // namespace

// Holds the sender back while the transport's queue is at or above kQueueLimit. A queue size that
// cannot be read is no failure: the sender goes on without flow control. Only a queue that stops
// moving gives an error.
uint32_t device_file_access_impl::_flow_check(const char* routine, device_file_progress* progress,
                                              uint64_t handedOver, uint64_t total, uint32_t pauseMs) {
  managed_object_ptr<desktop_device_connection::ITransport> transport = _transport_ref();
  uint32_t queued = 0;
  if (transport && transport->get_property("transmit_queue_size", &queued) == 0 &&
      win::GetTickCount() - lastFlowCheck_ > kCheckInterval) {
    if (transport->get_property("transmit_queue_size", &queued) != 0) {
      DebugLog(1, "[device_file_access_impl::%s] get_property Failed. Error: %X", routine, 1);
    } else {
      uint32_t previous = queued;
      uint64_t stalls = 0;
      for (;;) {
        // Reports what has left the queue, not what was handed over: 3000000 handed over with
        // 1000000 waiting reports 2000000. The queue can hold more than this body's bytes, hence
        // the floor at 0.
        if (progress) progress->progress(handedOver > queued ? handedOver - queued : 0, total);
        if (queued < kQueueLimit) break;
        // Any change of the queue size restarts the count, so a slow but moving connection does
        // not time out.
        if (queued != previous) stalls = 0;
        previous = queued;
        win::Sleep(pauseMs);
        ++stalls;
        // Counts only the time slept without change. With a pause of 25 and a client timeout of
        // 1000, the 41st stall fails, at 1025 ms.
        if (stalls * pauseMs > timeouts_.client) {
          DebugLog(1, "[device_file_access_impl::%s] Error timeout. ND: %d TD: %d", routine,
                   static_cast<uint32_t>(stalls), static_cast<uint32_t>(stalls * pauseMs));
          return DFA_CONNECTION_FAILED;
        }
        const int32_t rc = transport->get_property("transmit_queue_size", &queued);
        if (rc != 0) {
          DebugLog(1, "[device_file_access_impl::%s] get_property Failed. Error: %X", routine, rc);
          break;
        }
      }
    }
  }
  lastFlowCheck_ = win::GetTickCount();
  return DFA_OK;
}

// Sends the rest of an in-memory stream in packets of at most maxTransmitUnit_ bytes. It does not
// wait for the queue to empty, so drained stays false.
uint32_t device_file_access_impl::_send_chunk(ByteStream* bytes, bool* drained) {
  dftp_trace_scope trace(u"_send_chunk");
  if (drained) *drained = false;
  if (!bytes) return DFA_INVALID_ARGUMENT;
  // Held for the whole body: sendBuffer_ is shared with the other senders, and packets of two
  // bodies must not mix.
  RecursiveMutexLock send(sendLock_);
  if (maxTransmitUnit_ == 0 || sendBuffer_.size() < maxTransmitUnit_) return _sticky(DFA_CONNECTION_FAILED);
  while (bytes->Remaining() > 0) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(bytes->Remaining(), maxTransmitUnit_));
    bytes->Read(sendBuffer_.data(), static_cast<int32_t>(n));
    // A chunk reports no progress of its own, hence the null and the zeros; _send_stream_ex
    // reports after each whole piece.
    const uint32_t rc = _flow_check("_send_chunk", nullptr, 0, 0, 25);
    if (rc != 0) return rc;
    const uint32_t failed = _send_packet(sendBuffer_.data(), n);
    if (failed) {
      DebugLog(1, "[device_file_access_impl::_send_chunk] send Failed. Error: %X", failed);
      return _sticky(DFA_CONNECTION_FAILED);
    }
  }
  if (bytes->Position() != bytes->Length()) {
    DebugLog(1, "[device_file_access_impl::_send_chunk] position error. CP: %d T: %d", bytes->Position(),
             bytes->Length());
    return DFA_CONNECTION_FAILED;
  }
  return DFA_OK;
}
