// File bodies in both directions: the senders of a PUT's body from a local
// file or a buffered write stream, the ranged PUT series, the receivers of
// a GET's body and of the ranged GET series, and the drain wait.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileStreams.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "device_connection/file_access/client/LocalFile.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// Bytes carried by one request of the ranged PUT series.
constexpr uint32_t kPutPiece = 512000;
// Bytes per read of a plain GET body, and also the length asked for by each request of the ranged
// GET series.
constexpr uint32_t kReceivePiece = 0x4000;
constexpr uint64_t kAssumedRate = 53248;  // bytes a second

// Reads up to n bytes; fewer only at the end of the file. -1 on failure.
int64_t ReadFull(int fd, void* buffer, size_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, out + done, n - done);
    if (got < 0) {
      // A signal that interrupts the call before any data came is no error, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool WriteFull(int fd, const void* buffer, size_t n) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd, in + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failure; repeating it could loop without end.
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

// Chooses how long to wait for the reply to an upload. Bytes still queued must reach the device
// before it can answer, so the wait grows by the time they are assumed to need. A drained queue or
// a small body needs only the minimum.
uint32_t dftp_upload_reply_timeout(uint64_t size, uint64_t seconds, bool drained, uint32_t minimumMs) {
  if (drained || size <= kAssumedRate) return minimumMs;
  // Whole seconds at the assumed rate plus 5 spare ones: 5324800 bytes give 100 + 5, so 105000 ms.
  // After 20 seconds of sending 85000 ms are left; after 90 seconds 15000 are left, and a minimum
  // of 30000 wins.
  const int64_t estimate = static_cast<int64_t>((size / kAssumedRate + 5) * 1000);
  const int64_t taken = static_cast<int64_t>(seconds * 1000);
  if (taken > estimate + 30000 || estimate - taken <= 0) return minimumMs;
  const int64_t left = estimate - taken;
  // The cap keeps the estimate below UINT32_MAX, which Win32 waits take as no limit.
  return left < minimumMs ? minimumMs : static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX - 1));
}

// Sends total bytes of a local file as one body, then waits in flush_queue for the transport to
// take them. The descriptor must stand at the start of the file, since its position is compared
// with the count of bytes sent.
uint32_t device_file_access_impl::_send_stream(bool* drained, int fd, uint64_t total, device_file_progress* progress) {
  dftp_trace_scope trace(u"_send_stream");
  if (drained) *drained = false;
  RecursiveMutexLock send(sendLock_);
  if (maxTransmitUnit_ == 0 || sendBuffer_.size() < maxTransmitUnit_) return _sticky(DFA_CONNECTION_FAILED);
  uint64_t sent = 0;
  while (sent < total) {
    // Never reads past total, so a file that grows meanwhile still sends the announced length. One
    // that shrinks ends the loop early and fails the comparison after it.
    const int64_t n = ReadFull(fd, sendBuffer_.data(), static_cast<size_t>(std::min<uint64_t>(maxTransmitUnit_, total - sent)));
    if (n <= 0) break;
    const int64_t position = local_file_position(fd);
    // Proves that the descriptor moved by just the bytes read; a position changed by other code
    // would put the wrong data into the body.
    if (position < 0 || static_cast<uint64_t>(position) != sent + static_cast<uint64_t>(n)) {
      DebugLog(1, "[device_file_access_impl::_send_stream] Error accessing file. tg:%I64d cp:%I64d ts:%d", total,
               position, static_cast<int32_t>(n));
      return DFA_LOCAL_FILE_ERROR;
    }
    // Passes the count before this packet, because the packet in the buffer has not been handed
    // over yet.
    const uint32_t flow = _flow_check("_send_stream", progress, sent, total, 25);
    if (flow != 0) return flow;
    if (_send_packet(sendBuffer_.data(), static_cast<uint32_t>(n)) != 0) {
      DebugLog(1, "[device_file_access_impl::_send_stream] send Failed. Error: %X", 1);
      return _sticky(DFA_CONNECTION_FAILED);
    }
    sent = static_cast<uint64_t>(position);
  }
  if (sent != total) {
    DebugLog(1, "[device_file_access_impl::_send_stream] position error. CP: %I64d T: %I64d", sent, total);
    return DFA_CONNECTION_FAILED;
  }
  return flush_queue(drained, progress, sent, total);
}

// The counterpart of _send_stream for a buffered write stream: it sends from the stream's current
// position to its end and then drains the queue.
uint32_t device_file_access_impl::_send_stream2(bool* drained, device_wfstream_impl* stream,
                                                device_file_progress* progress) {
  dftp_trace_scope trace(u"_send_stream2");
  if (drained) *drained = false;
  RecursiveMutexLock send(sendLock_);
  if (maxTransmitUnit_ == 0 || sendBuffer_.size() < maxTransmitUnit_) return _sticky(DFA_CONNECTION_FAILED);
  // Taken after sendLock_ and held through the drain, so the buffer cannot change while it is
  // sent. Code that needs both locks must take them in this order to avoid a deadlock.
  RecursiveMutexLock data(stream->data_lock());
  ByteStream& source = stream->buffer();
  const auto total = static_cast<uint64_t>(source.Length());
  while (source.Remaining() > 0) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(source.Remaining(), maxTransmitUnit_));
    // Noted before the read moves the position, so that progress does not count the packet still
    // to be sent.
    const auto before = static_cast<uint64_t>(source.Position());
    source.Read(sendBuffer_.data(), static_cast<int32_t>(n));
    const uint32_t flow = _flow_check("_send_stream", progress, before, total, 50);
    if (flow != 0) return flow;
    if (_send_packet(sendBuffer_.data(), n) != 0) {
      DebugLog(1, "[device_file_access_impl::_send_stream] WritePacket Failed. Error: %X", 1);
      return _sticky(DFA_CONNECTION_FAILED);
    }
  }
  const auto sent = static_cast<uint64_t>(source.Position());
  if (sent != total) {
    DebugLog(1, "[device_file_access_impl::_send_stream] position error. CP: %I64d T: %I64d", sent, total);
    return DFA_CONNECTION_FAILED;
  }
  return flush_queue(drained, progress, sent, total);
}

// Uploads a file as a series of separate PUT requests, each with its own offset. 1200000 bytes go
// as 512000 at 0, 512000 at 512000 and 176000 at 1024000. As in _send_stream, the descriptor must
// start at 0. The drained flag stays false here.
uint32_t device_file_access_impl::_send_stream_ex(const std::u16string& path, device_file_progress* progress, int fd,
                                                  uint64_t total, bool* drained) {
  dftp_trace_scope trace(u"_send_stream_ex");
  if (drained) *drained = false;
  // Allocated without throwing, so that lack of memory comes back as a result code like other
  // failures.
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPutPiece]);
  if (!piece) return _sticky(DFA_OUT_OF_MEMORY);
  uint64_t done = 0;
  while (done < total) {
    const int64_t n = ReadFull(fd, piece.get(), static_cast<size_t>(std::min<uint64_t>(kPutPiece, total - done)));
    if (n <= 0) break;
    const int64_t position = local_file_position(fd);
    if (position < 0 || static_cast<uint64_t>(position) != done + static_cast<uint64_t>(n)) {
      DebugLog(1, "[device_file_access_impl::_send_stream_ex] Error accessing file. tg:%d cp:%d ts:%d",
               static_cast<int32_t>(total), static_cast<int32_t>(position), static_cast<int32_t>(n));
      return DFA_LOCAL_FILE_ERROR;
    }
    ByteStream bytes(piece.get(), static_cast<int32_t>(n));
    tagWorkItem item;
    item.opcode = OP_PUT_FILE_CHUNK;
    item.path1 = path;
    item.offset = done;
    item.bytes = &bytes;
    // An error ends the series at once; pieces before it have already been put.
    const uint32_t rc = p_put_file_chunk(&item);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_send_stream_ex] p_put_file_chunk Failed. Error: %X", rc);
      return rc;
    }
    done = static_cast<uint64_t>(position);
    // Asked after each piece, the last one included, so a false there still gives DFA_CANCELLED
    // although all bytes were put.
    if (progress && !progress->progress(done, total)) {
      DebugLog(1, "[device_file_access_impl::_send_stream_ex] User cancelled operation");
      return DFA_CANCELLED;
    }
  }
  if (done != total) {
    DebugLog(1, "[device_file_access_impl::_send_stream_ex] position error. CP: %d T: %d", static_cast<int32_t>(done),
             static_cast<int32_t>(total));
    return DFA_CONNECTION_FAILED;
  }
  return DFA_OK;
}

// Writes the body of one GET to the local file. The descriptor must stand at 0, as its position is
// checked against the bytes received after each write.
uint32_t device_file_access_impl::_stream_to_file(device_file_progress* progress, int fd, uint64_t total) {
  dftp_trace_scope trace(u"_stream_to_file");
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kReceivePiece]);
  if (!piece) return _sticky(DFA_OUT_OF_MEMORY);
  uint64_t received = 0;
  while (received < total) {
    // The last read is cut to what remains, so nothing behind the body is consumed: 40000 bytes
    // are read as 16384, 16384 and 7232.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kReceivePiece, total - received));
    const uint32_t rc = _read(piece.get(), n);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_stream_to_file] _read Failed. Error: %X", rc);
      return _sticky(rc);
    }
    const bool written = WriteFull(fd, piece.get(), n);
    // Checked together with the write result: a position other than the expected one means that
    // the file does not hold the body in sequence.
    const int64_t position = local_file_position(fd);
    if (!written || position < 0 || static_cast<uint64_t>(position) != received + n) {
      DebugLog(1, "[device_file_access_impl::_stream_to_file] Error accessing file. tg:%I64d cp:%I64d tr:%d", total,
               position, static_cast<int32_t>(n));
      return DFA_LOCAL_FILE_ERROR;
    }
    received = static_cast<uint64_t>(position);
    if (progress) progress->progress(received, total);
  }
  if (received != total) {
    DebugLog(1, "[device_file_access_impl::_stream_to_file] State Error. CP: %I64d TL:%I64d", received, total);
    return DFA_CONNECTION_FAILED;
  }
  return DFA_OK;
}

// Downloads a file as a series of ranged GET requests. Each one starts where the local file now
// ends, so offset and descriptor position must stay equal.
uint32_t device_file_access_impl::_stream_to_file_ex(const std::u16string& path, device_file_progress* progress,
                                                     int fd, uint64_t total) {
  dftp_trace_scope trace(u"_stream_to_file_ex");
  uint64_t received = 0;
  while (received < total) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kReceivePiece, total - received));
    ByteStream piece;
    tagWorkItem item;
    item.opcode = OP_GET_FILE_CHUNK;
    item.path1 = path;
    item.offset = received;
    item.length = n;
    item.bytes = &piece;
    const uint32_t rc = p_get_file_chunk(&item);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_stream_to_file_ex] p_get_file_chunk Failed. Error: %X", rc);
      return _sticky(rc);
    }
    const bool written = WriteFull(fd, piece.Data(), static_cast<size_t>(piece.Length()));
    const int64_t position = local_file_position(fd);
    // Counts the bytes that came, not those asked for: 10000 bytes in answer to a request for
    // 16384 make the next offset 10000.
    if (!written || position < 0 || static_cast<uint64_t>(position) != received + static_cast<uint64_t>(piece.Length())) {
      DebugLog(1, "[device_file_access_impl::_stream_to_file_ex] Error accessing file. tg:%I64d cp:%I64d tr:%I64d",
               total, position, static_cast<int64_t>(piece.Length()));
      return DFA_LOCAL_FILE_ERROR;
    }
    received = static_cast<uint64_t>(position);
    // A false from progress ends the series between two requests, with the part received so far
    // left in the local file.
    if (progress && !progress->progress(received, total)) {
      DebugLog(1, "[device_file_access_impl::_stream_to_file_ex] User cancelled operation");
      return DFA_CANCELLED;
    }
  }
  // A piece longer than asked for can carry the count past total; that ends the loop too, but it
  // is an error.
  if (received != total) {
    DebugLog(1, "[device_file_access_impl::_stream_to_file_ex] State Error. CP: %I64d TL:%I64d", received, total);
    return DFA_CONNECTION_FAILED;
  }
  return DFA_OK;
}

// Waits until the transport's send queue is empty. Only that outcome sets drained; the caller can
// then tell a finished send from one whose end could not be observed.
uint32_t device_file_access_impl::flush_queue(bool* drained, device_file_progress* progress, uint64_t handedOver,
                                              uint64_t total) {
  dftp_trace_scope trace(u"flush_queue");
  (void)handedOver;
  managed_object_ptr<desktop_device_connection::ITransport> transport = _transport_ref();
  uint32_t queued = 0;
  int32_t rc = transport ? transport->get_property("transmit_queue_size", &queued) : 1;
  // A queue size that cannot be read does not fail the upload, since the bytes were already handed
  // over; drained just stays unset.
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::flush_queue] get_property transmit_queue_size Failed. Error: %X", rc);
    return DFA_OK;
  }
  uint32_t last = queued;
  uint64_t waits = 0;
  for (;;) {
    // What is still queued counts as not sent: with a total of 1000000 and 200000 waiting, 800000
    // is reported. The inner minimum prevents wrapping when the queue holds more than total.
    if (progress) progress->progress(total - std::min<uint64_t>(queued, total), total);
    if (queued == 0) {
      if (drained) *drained = true;
      return DFA_OK;
    }
    // Each change restarts the wait, so the limit applies to a standstill and not to the whole
    // drain.
    if (queued != last) {
      last = queued;
      waits = 0;
    }
    ++waits;
    win::Sleep(25);
    // With a client timeout of 1000 the 41st wait without change fails, after 1025 ms of sleep.
    if (waits * 25 > timeouts_.client) {
      DebugLog(1, "[device_file_access_impl::flush_queue] Error timeout. ND: %d TD: %d", static_cast<int32_t>(waits),
               static_cast<int32_t>(waits * 25));
      return DFA_CONNECTION_FAILED;
    }
    rc = transport->get_property("transmit_queue_size", &queued);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::flush_queue] get_property transmit_queue_size Failed. Error: %X", rc);
      return DFA_OK;
    }
  }
}
