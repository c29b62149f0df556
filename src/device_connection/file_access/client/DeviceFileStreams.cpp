/*
 * Implements four streams over a device file, a buffered and a direct one for each direction. The
 * buffered reader is filled from the link by process_file() while read() polls its buffer, with
 * dataLock_ guarding buffer and error between the two. The buffered writer collects everything in
 * memory and sends it on flush(). The direct reader and writer keep only a position and a length
 * and turn each transfer into one chunk request to the client. All four are reference counted and
 * delete themselves in the last Release().
 */
#include "device_connection/file_access/client/DeviceFileStreams.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// Size of the pieces process_file() takes from the link: a body of 5000 bytes arrives as 2056,
// 2056 and 888.
constexpr uint32_t kStreamReadPiece = 2056;
// Milliseconds a waiting read() sleeps between looks at the buffer. It is shared by all buffered
// read streams and atomic because it can be changed while they wait.
std::atomic<uint32_t> g_pollInterval{50};

// Tells whether a 64-bit offset survives the casts to 32 bits that the buffered streams make.
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// ---- buffered read stream ------------------------------------------------------

device_rfstream_impl::device_rfstream_impl(uint32_t length, device_file_access_impl* client)
    : length_(length), client_(client) {}

device_rfstream_impl::~device_rfstream_impl() { dftp_trace_scope trace(u"~device_rfstream_impl"); }

void device_rfstream_impl::set_poll_interval(uint32_t milliseconds) { g_pollInterval = milliseconds; }

int32_t device_rfstream_impl::AddRef() {
  RecursiveMutexLock hold(countLock_);
  return ++references_;
}

int32_t device_rfstream_impl::Release() {
  int32_t now;
  {
    RecursiveMutexLock hold(countLock_);
    now = --references_;
  }
  // The decision rests on the local copy, and the lock is released first because it is a member of
  // the object that goes away.
  if (now == 0) delete this;
  return now;
}

// Feeds the whole body into the buffer. p_get_file_stream() calls it with the exchange lock held,
// so other requests wait until the body is through, however slowly the stream is read.
void device_rfstream_impl::process_file() {
  dftp_trace_scope trace(u"process_file");
  uint8_t piece[kStreamReadPiece];
  for (uint32_t received = 0; received < length_;) {
    const uint32_t n = std::min<uint32_t>(kStreamReadPiece, length_ - received);
    // The link is read without holding dataLock_, so a slow device does not keep read() from
    // copying bytes that are already there.
    const uint32_t rc = client_->read_body(piece, n);
    if (rc != 0) {
      {
        RecursiveMutexLock hold(dataLock_);
        // This is what ends a read() waiting for bytes that will no longer come.
        error_ = rc;
      }
      client_->body_consumed();
      DebugLog(1, "[device_rfstream_impl::process_file] _read Failed. Error: %X", rc);
      client_->disconnect();
      return;
    }
    RecursiveMutexLock hold(dataLock_);
    if (buffer_.Write(piece, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
      error_ = DFA_OUT_OF_MEMORY;
      client_->body_consumed();
      client_->disconnect();
      return;
    }
    received += n;
  }
  // An empty body skips the loop and comes straight here.
  client_->body_consumed();
}

// Blocks until all requested bytes have arrived or the transfer has failed. A short count is
// returned only at the end of the file: with length 5000 and position 4900, a request for 200
// bytes gives 100.
uint32_t device_rfstream_impl::read(void* buffer, uint32_t count, uint32_t* bytesRead) {
  dftp_trace_scope trace(u"read");
  if (bytesRead) *bytesRead = 0;
  if (!buffer && count) return DFA_INVALID_ARGUMENT;
  // Cannot wrap, because seek() and read() keep position_ at or below length_.
  count = std::min(count, length_ - position_);
  for (;;) {
    {
      RecursiveMutexLock hold(dataLock_);
      // Checked before the buffer, so after a failed transfer even bytes that did arrive are no
      // longer handed out.
      if (error_ != 0) return error_;
      // Added in 64 bits so that position plus count cannot overflow.
      if (static_cast<uint64_t>(buffer_.Length()) >= static_cast<uint64_t>(position_) + count) {
        if (count) std::memcpy(buffer, buffer_.Data() + position_, count);
        position_ += count;
        if (bytesRead) *bytesRead = count;
        return DFA_OK;
      }
    }
    // Sleeps outside the lock's scope; otherwise process_file() could not append the bytes being
    // waited for.
    win::Sleep(g_pollInterval);
  }
}

// Returns 0 on success and 1 for a refused target, which leaves the position alone. The target may
// lie beyond what has arrived so far; the next read() then waits for it.
uint32_t device_rfstream_impl::seek(uint32_t origin, int64_t offset) {
  dftp_trace_scope trace(u"seek");
  if (!FitsInt32(offset)) {
    DebugLog(1, "[device_rfstream_impl::seek] Invalid Offset: %I64d", offset);
    return 1;
  }
  const int64_t length = length_;
  int64_t target;
  switch (origin) {
    case 0:
      if (offset < 0 || offset > length) {
        DebugLog(1, "[device_rfstream_impl::seek] Invalid Offset: %Id", offset);
        return 1;
      }
      position_ = static_cast<uint32_t>(offset);
      return 0;
    case 1:
      target = static_cast<int64_t>(position_) + offset;
      if (target < 0 || target > length) break;
      position_ = static_cast<uint32_t>(target);
      return 0;
    case 2:
      // Offsets from the end are negative or zero: with length 100, an offset of -10 gives
      // position 90.
      target = length + offset;
      if (target <= 0 || target > length) break;
      position_ = static_cast<uint32_t>(target);
      return 0;
    default:
      return 0;
  }
  DebugLog(1, "[device_rfstream_impl::seek] Invalid Offset: O:%d OB: %d L:%d", static_cast<int32_t>(origin),
           static_cast<int32_t>(offset), static_cast<int32_t>(length_));
  return 1;
}

// ---- ranged read stream --------------------------------------------------------

device_rfstream_impl_ex::device_rfstream_impl_ex(device_file_access_impl* client, std::u16string path,
                                                 uint64_t length)
    : length_(length), client_(client), path_(std::move(path)) {}

int32_t device_rfstream_impl_ex::AddRef() {
  RecursiveMutexLock hold(countLock_);
  return ++references_;
}

int32_t device_rfstream_impl_ex::Release() {
  int32_t now;
  {
    RecursiveMutexLock hold(countLock_);
    now = --references_;
  }
  if (now == 0) delete this;
  return now;
}

// Each call is one range request at the current position, and nothing is kept between calls. A
// failed request leaves the position where it was, so the read can be repeated.
uint32_t device_rfstream_impl_ex::read(void* buffer, uint32_t count, uint32_t* bytesRead) {
  dftp_trace_scope trace(u"read");
  if (bytesRead) *bytesRead = 0;
  if (!buffer && count) return DFA_INVALID_ARGUMENT;
  // The inner minimum keeps the subtraction from wrapping. With length 1000 and position 900, a
  // request for 256 bytes is cut to 100; the result never exceeds count, so it fits 32 bits.
  count = static_cast<uint32_t>(std::min<uint64_t>(count, length_ - std::min(position_, length_)));
  // At the end of the file no request is sent, since p_get_file_chunk() would refuse a length of
  // 0.
  if (count == 0) return DFA_OK;
  ByteStream piece;
  const uint32_t rc = client_->get_file_chunk(path_.c_str(), position_, count, &piece);
  if (rc != 0) return rc;
  // Bounds the copy by the caller's buffer, whatever the chunk call delivered.
  const auto arrived = static_cast<uint32_t>(std::min<int64_t>(piece.Length(), count));
  if (arrived) std::memcpy(buffer, piece.Data(), arrived);
  // Only what arrived counts as read.
  position_ += arrived;
  if (bytesRead) *bytesRead = arrived;
  return DFA_OK;
}

uint32_t device_rfstream_impl_ex::seek(uint32_t origin, int64_t offset) {
  dftp_trace_scope trace(u"seek");
  // All arithmetic is in 64 bits, so positions above 2 GB work here, unlike in the buffered
  // stream.
  const auto length = static_cast<int64_t>(length_);
  int64_t target;
  switch (origin) {
    case 0:
      if (offset < 0 || offset > length) {
        DebugLog(1, "[device_rfstream_impl_ex::seek] Invalid Offset: %I64d", offset);
        return 1;
      }
      position_ = static_cast<uint64_t>(offset);
      return 0;
    case 1:
      target = static_cast<int64_t>(position_) + offset;
      if (target < 0 || target > length) {
        DebugLog(1, "[device_rfstream_impl_ex::seek] Invalid Offset: O:%I64d OB: %I64d L:%I64d",
                 static_cast<int64_t>(origin), offset, length);
        return 1;
      }
      position_ = static_cast<uint64_t>(target);
      return 0;
    case 2:
      target = length + offset;
      if (target <= 0 || target > length) {
        DebugLog(1, "[device_rfstream_impl_ex::seek] Invalid Offset: O:%d OB: %d L:%d", static_cast<int32_t>(origin),
                 static_cast<int32_t>(offset), static_cast<int32_t>(length));
        return 1;
      }
      position_ = static_cast<uint64_t>(target);
      return 0;
    default:
      return 0;
  }
}

// ---- buffered write stream -----------------------------------------------------

device_wfstream_impl::device_wfstream_impl(std::u16string path, device_file_access_impl* client)
    : path_(std::move(path)), client_(client) {
  // The stream keeps the client alive until its own destruction, as flush() needs it; the
  // destructor gives the reference back.
  client_->AddRef();
}

device_wfstream_impl::~device_wfstream_impl() { client_->Release(); }

int32_t device_wfstream_impl::AddRef() {
  RecursiveMutexLock hold(countLock_);
  return ++references_;
}

int32_t device_wfstream_impl::Release() {
  int32_t now;
  {
    RecursiveMutexLock hold(countLock_);
    now = --references_;
  }
  if (now == 0) delete this;
  return now;
}

uint64_t device_wfstream_impl::length() {
  RecursiveMutexLock hold(dataLock_);
  return static_cast<uint64_t>(buffer_.Length());
}

uint64_t device_wfstream_impl::position() {
  RecursiveMutexLock hold(dataLock_);
  return static_cast<uint64_t>(buffer_.Position());
}

uint32_t device_wfstream_impl::write(const void* bytes, uint32_t count) {
  if (!bytes && count) return DFA_INVALID_ARGUMENT;
  // The buffer counts in signed 32 bits, so a larger count has to be refused before the cast.
  if (count > static_cast<uint32_t>(INT32_MAX)) return DFA_OUT_OF_MEMORY;
  RecursiveMutexLock hold(dataLock_);
  if (count && buffer_.Write(bytes, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
    return DFA_OUT_OF_MEMORY;
  return DFA_OK;
}

// Moves the buffer position and, when the target lies past the end, first fills the gap. With 10
// bytes buffered, a seek to 15 from the start appends 5 zero bytes and ends at position 15.
uint32_t device_wfstream_impl::seek(uint32_t origin, int64_t offset) {
  if (!FitsInt32(offset)) {
    DebugLog(1, "[device_wfstream_impl::seek] Invalid Offset: %I64d", offset);
    return 1;
  }
  RecursiveMutexLock hold(dataLock_);
  const int64_t length = buffer_.Length();
  int64_t target = offset;
  bool extend = false;
  if (origin == 0) {
    extend = offset >= 0;
  } else if (origin == 1) {
    target = buffer_.Position() + offset;
    extend = true;
  } else if (origin == 2) {
    target = length + offset;
    extend = offset > 0;
  }
  // Keeps the casts below valid and limits the buffer to what a signed 32-bit position can
  // address.
  if (target < 0 || target > INT32_MAX) return 1;
  if (extend && target > length) {
    // The gap reads as zero bytes.
    buffer_.Seek(0, static_cast<int32_t>(length));
    // Written from the old end, to which the buffer was just moved, so existing bytes are not
    // touched.
    const std::vector<uint8_t> zeros(static_cast<size_t>(target - length), 0);
    if (buffer_.Write(zeros.data(), static_cast<int32_t>(zeros.size())) != static_cast<int32_t>(zeros.size()))
      return 1;
  }
  return buffer_.Seek(0, static_cast<int32_t>(target)) ? 0 : 1;
}

// Sends the buffered content as one file, starting from its first byte. The lock is released
// before the client is called: the stream passes itself along, and length() or position() called
// from another thread would otherwise block.
uint32_t device_wfstream_impl::flush(device_file_progress* progress) {
  {
    RecursiveMutexLock hold(dataLock_);
    buffer_.Seek(0, 0);
  }
  return client_->put_file_stream(path_, this, progress);
}

// ---- write-through stream ------------------------------------------------------

device_wfstream_impl_ex::device_wfstream_impl_ex(device_file_access_impl* client, std::u16string path,
                                                 uint64_t length)
    : path_(std::move(path)), client_(client), length_(length) {
  client_->AddRef();
}

device_wfstream_impl_ex::~device_wfstream_impl_ex() { client_->Release(); }

int32_t device_wfstream_impl_ex::AddRef() {
  RecursiveMutexLock hold(countLock_);
  return ++references_;
}

int32_t device_wfstream_impl_ex::Release() {
  int32_t now;
  {
    RecursiveMutexLock hold(countLock_);
    now = --references_;
  }
  if (now == 0) delete this;
  return now;
}

// Sends the bytes to the device at once, as one chunk at the current position. Position and length
// change only on success, so a failed write can be repeated at the same offset.
uint32_t device_wfstream_impl_ex::write(const void* bytes, uint32_t count) {
  if (!bytes && count) return DFA_INVALID_ARGUMENT;
  if (count > static_cast<uint32_t>(INT32_MAX)) return DFA_OUT_OF_MEMORY;
  if (count == 0) return DFA_OK;
  ByteStream piece(bytes, static_cast<int32_t>(count));
  const uint32_t rc = client_->put_file_chunk(path_.c_str(), position_, &piece);
  if (rc != 0) return rc;
  position_ += count;
  // Overwriting inside the file does not change its length. With length 100, 30 bytes written at
  // 20 leave it at 100, while 30 bytes written at 90 raise it to 120.
  length_ = std::max(length_, position_);
  return DFA_OK;
}

// Only moves the position and sends nothing. A target past the end is accepted without filling the
// gap, and length_ grows only with the next successful write.
uint32_t device_wfstream_impl_ex::seek(uint32_t origin, int64_t offset) {
  int64_t base;
  if (origin == 0) base = 0;
  else if (origin == 1) base = static_cast<int64_t>(position_);
  else if (origin == 2) base = static_cast<int64_t>(length_);
  else return 1;  // no other origin is known
  const int64_t target = base + offset;
  if (target < 0) return 1;
  position_ = static_cast<uint64_t>(target);
  return 0;
}

// No file data is left to send, as write() has already passed it on; only the client's queue is
// flushed. The progress argument is ignored.
uint32_t device_wfstream_impl_ex::flush(device_file_progress*) {
  bool drained = false;
  return client_->flush_queue(&drained, nullptr, 0, 0);
}
