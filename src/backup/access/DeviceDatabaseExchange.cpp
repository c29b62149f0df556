// The exchange layer of the database access client: sending a request,
// receiving one message or a whole answer, and cancelling an exchange.

#include <atomic>

#include "backup/access/DeviceDatabaseAccessImpl.h"
#include "logging/debuglog/DebugLog.h"

using desktop_device_connection::IDesktopChannelPacket;

namespace {

// Atomic, so it can be changed while another thread is receiving; _append_packet reads it afresh
// for each chunk, and a new limit therefore applies even in the middle of an answer.
std::atomic<uint32_t> g_answerLimit{16u * 1024 * 1024};

constexpr uint32_t kChunk = 4096;

// The length is tested first so that a message of two bytes or fewer is never read past its end.
// Only the first three bytes count, so a longer message with this beginning matches too.
bool IsWaitingNotice(const uint8_t* bytes, int32_t length) {
  return length >= 3 && bytes[0] == 0x73 && bytes[1] == 0x10 && bytes[2] == 0x00;
}

}  // namespace

// The limit is shared by all client objects. With 0, the first chunk that holds any byte is
// refused.
void set_database_answer_limit(uint32_t bytes) { g_answerLimit = bytes; }
uint32_t database_answer_limit() { return g_answerLimit; }

// The connection's own error code goes to the log only, and callers see 8. A null op is accepted
// and just skips the second log line.
int32_t DeviceDatabaseAccessImpl::_send(const char* op, ByteStream& request) {
  const int32_t rc = connection_->send(protocol_id_, request.Data(), static_cast<uint32_t>(request.Length()));
  if (rc != 0) {
    DebugLog(1, "[%s] connection send failed. Error: %X", "DeviceDatabaseAccessImpl::_send", rc);
    if (op) DebugLog(1, "[%s] _send failed. Error: %X", op, 8);
    return 8;
  }
  return 0;
}

int32_t DeviceDatabaseAccessImpl::_append_packet(IDesktopChannelPacket* packet, ByteStream& answer,
                                                 const char* procedure) {
  // A packet may exceed this buffer, hence the loop: with full reads, 10000 bytes arrive as 4096,
  // 4096 and 1808, and a read of 0 ends it.
  uint8_t chunk[kChunk];
  for (;;) {
    uint32_t read = 0;
    const int32_t rc = packet->read_data(chunk, kChunk, &read);
    if (rc != 0) {
      DebugLog(1, "[%s] packet read_data failed. Error: %X", procedure, rc);
      return 8;
    }
    if (read == 0) break;
    // The sum is made in 64 bits so it cannot wrap before the comparison. Reaching the limit
    // exactly is allowed: at the default of 16777216, an answer of 16777000 bytes accepts 216 more
    // but not 217.
    if (static_cast<uint64_t>(answer.Length()) + read > g_answerLimit) {
      DebugLog(1, "[%s] response too large. Length: %d", procedure, answer.Length());
      // The rest of the exchange is refused; a final packet needs its reply first.
      if (packet->is_final() && connection_->send_reply(9) != 0) return 8;
      // After a final packet, draining starts with the following message; otherwise it first reads
      // the rest of this one and refuses it at its final packet.
      if (_cancel_operation() != 0) return 8;
      return 3;
    }
    answer.Seek(2, 0);
    answer.Write(chunk, static_cast<int32_t>(read));
  }
  return 0;
}

// The answer is cleared on entry, so the size limit applies to each message separately. The status
// goes to the caller and last_status_ is left alone.
int32_t DeviceDatabaseAccessImpl::_recv(ByteStream& answer, uint16_t* status, bool* isStatus) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_recv";
  answer.SetLength(0);
  answer.Seek(0, 0);
  for (;;) {
    managed_object_ptr<IDesktopChannelPacket> packet;
    int32_t rc = connection_->recv(&packet);
    // A call that succeeds but yields no packet is treated as a failure as well, so the logged
    // error can be 0.
    if (rc != 0 || !packet) {
      DebugLog(1, "[%s] connection recv failed. Error: %X", kName, rc);
      return 8;
    }
    if (packet->is_status()) {
      *status = packet->status();
      *isStatus = true;
      answer.Seek(0, 0);
      return 0;
    }
    rc = _append_packet(packet.get(), answer, kName);
    if (rc != 0) return rc;
    if (packet->is_final()) {
      rc = connection_->send_reply(0);
      if (rc != 0) {
        DebugLog(1, "[%s] connection send reply failed. Error: %X", kName, rc);
        return 8;
      }
      answer.Seek(0, 0);
      return 0;
    }
  }
}

// Messages pile up in answer until the status arrives, so the size limit covers their total. A
// final packet is acknowledged but does not end the loop. Here op goes straight into a log format
// and must not be null.
int32_t DeviceDatabaseAccessImpl::_recv_response(const char* op, ByteStream& answer) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_recv_response";
  answer.SetLength(0);
  answer.Seek(0, 0);
  for (;;) {
    managed_object_ptr<IDesktopChannelPacket> packet;
    int32_t rc = connection_->recv(&packet);
    if (rc != 0 || !packet) {
      DebugLog(1, "[%s] connection recv failed. Error: %X", kName, rc);
      return 8;
    }
    if (packet->is_status()) {
      // Rewound before the status is judged, so the caller can parse from the first byte.
      answer.Seek(0, 0);
      last_status_ = packet->status();
      if (last_status_ != 0) {
        DebugLog(1, "[%s] Device returned error. Error: %X", op, last_status_);
        return 6;
      }
      return 0;
    }
    rc = _append_packet(packet.get(), answer, kName);
    if (rc != 0) return rc;
    if (packet->is_final()) {
      rc = connection_->send_reply(0);
      if (rc != 0) {
        DebugLog(1, "[%s] connection send reply failed. Error: %X", kName, rc);
        return 8;
      }
    }
  }
}

int32_t DeviceDatabaseAccessImpl::_recv_response_or_status(const char* op, ByteStream& answer,
                                                           DatabaseProgressCallback progress, uintptr_t progressValue) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_recv_response_or_status";
  enum { kNone, kNotified, kResumed } waiting = kNone;
  answer.SetLength(0);
  answer.Seek(0, 0);
  int32_t result = 0;
  for (;;) {
    managed_object_ptr<IDesktopChannelPacket> packet;
    int32_t rc = connection_->recv(&packet);
    if (rc != 0 || !packet) {
      DebugLog(1, "[%s] connection recv failed. Error: %X", kName, rc);
      result = 8;
      break;
    }
    // Runs before the packet is examined, because any arrival ends the wait, even a status that
    // also ends the loop.
    if (waiting == kNotified) {
      waiting = kResumed;
      if (progress) progress(progressValue, 2);
    }
    if (packet->is_status()) {
      last_status_ = packet->status();
      if (last_status_ != 0) {
        DebugLog(1, "[%s] Device returned error. Error: %X", op, last_status_);
        result = 6;
      }
      break;
    }
    rc = _append_packet(packet.get(), answer, kName);
    if (rc != 0) {
      result = rc;
      break;
    }
    if (packet->is_final()) {
      rc = connection_->send_reply(0);
      if (rc != 0) {
        DebugLog(1, "[%s] connection send reply failed. Error: %X", kName, rc);
        result = 8;
        break;
      }
      // The callers use no bytes: each message is looked at alone and let go.
      if (IsWaitingNotice(answer.Data(), answer.Length())) {
        waiting = kNotified;
        if (progress) progress(progressValue, 1);
      }
      // Emptied so that the limit and the notice test start afresh with the next message.
      answer.SetLength(0);
      answer.Seek(0, 0);
    }
  }
  // Reached in the notified state only if recv failed right after a notice; this call keeps each 1
  // paired with a 2.
  if (waiting == kNotified && progress) progress(progressValue, 2);
  return result;
}

// Discards packets unread until the status, whatever its value, and refuses each completed message
// with reply 9 instead of 0. The status is not stored in last_status_.
int32_t DeviceDatabaseAccessImpl::_cancel_operation() {
  static const char kName[] = "DeviceDatabaseAccessImpl::_cancel_operation";
  for (;;) {
    managed_object_ptr<IDesktopChannelPacket> packet;
    int32_t rc = connection_->recv(&packet);
    if (rc != 0 || !packet) {
      DebugLog(1, "[%s] connection recv failed. Error: %X", kName, rc);
      return 8;
    }
    if (packet->is_status()) return 0;
    if (packet->is_final()) {
      rc = connection_->send_reply(9);
      if (rc != 0) {
        DebugLog(1, "[%s] connection send reply failed. Error: %X", kName, rc);
        return 8;
      }
    }
  }
}

int32_t DeviceDatabaseAccessImpl::_exchange(const char* op, ByteStream& request, ByteStream& answer) {
  int32_t rc = _send(op, request);
  if (rc != 0) return rc;
  rc = _recv_response(op, answer);
  // The receive layer logs connection errors under its own name, so this line ties them to the
  // operation; _send has already done that for its failures.
  if (rc != 0) DebugLog(1, "[%s] _recv_response failed. Error: %X", op, rc);
  return rc;
}
