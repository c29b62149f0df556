/*
 * Carries framed messages over one socket for several threads at once. A thread in Call or Serve
 * that finds no reader sets reading_, drops lock_, takes at most one frame with ReadOne and passes
 * it to Dispatch, which fills a caller's slot, runs the handler or queues the request for Serve.
 * The other threads wait on changed_ for a limited time and then look at the shared state again.
 * lock_ guards the slots, queue and counters, while the buffer belongs to the thread that set
 * reading_. closed_ is never cleared, and it ends both loops.
 */
#include "programmers/licensee/LicenseeChannel.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using licensee_host::Message;

namespace {

// A blocked receive comes back this often, so waiters see time-outs and
// the serving thread sees callers.
constexpr int kReceivePollMs = 100;
// The serving thread of a caller side leaves the socket alone until calls
// have stopped for this long.
constexpr std::chrono::milliseconds kYieldWait{20};

uint32_t LE32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

LicenseeChannel::LicenseeChannel(int socket, bool serveInline, Handler handler)
    : socket_(socket), serveInline_(serveInline), handler_(std::move(handler)) {
  timeval wait{};
  wait.tv_usec = kReceivePollMs * 1000;
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Room for one largest frame: length field, kind and call id, payload. ReadOne relies on this to
  // complete any valid frame.
  buffer_.resize(4 + 8 + licensee_host::kMaxPayload);
}

// No thread may still be in Call or Serve here; Close makes them leave but does not wait for them.
LicenseeChannel::~LicenseeChannel() { close(socket_); }

bool LicenseeChannel::Send(uint32_t kind, uint32_t callId, const std::vector<uint8_t>& payload) {
  if (payload.size() > licensee_host::kMaxPayload) return false;
  uint8_t header[licensee_host::kHeaderSize];
  // The length leaves out its own four bytes: a 4-byte payload gives 12, and 16 bytes go out.
  const uint32_t fields[3] = {static_cast<uint32_t>(8 + payload.size()), kind, callId};
  for (int f = 0; f < 3; ++f)
    for (int b = 0; b < 4; ++b) header[f * 4 + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
  iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
  size_t total = sizeof header + payload.size();
  // Held until the whole frame is out, so that frames of different threads cannot mix on the
  // stream.
  std::lock_guard<std::mutex> hold(sendLock_);
  int count = payload.empty() ? 1 : 2;
  iovec* at = parts;
  while (total > 0) {
    msghdr message{};
    message.msg_iov = at;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    total -= static_cast<size_t>(sent);
    auto left = static_cast<size_t>(sent);
    // Skips what a short send has taken. With a 12-byte header, a 100-byte payload and 50 bytes
    // sent, the header is dropped, the payload starts 38 bytes further on and 62 bytes remain.
    while (count > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<uint8_t*>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
  return true;
}

LicenseeChannel::ReadResult LicenseeChannel::ReadOne(Message* message) {
  for (;;) {
    // Buffered bytes come first: one receive may have brought several frames, and the socket need
    // not become readable again for them.
    const size_t buffered = end_ - begin_;
    if (buffered >= 4) {
      const uint32_t length = LE32(buffer_.data() + begin_);
      // A bad length ends the channel, as nothing in the stream marks where the next frame would
      // start.
      if (!licensee_host::FrameLengthValid(length)) return ReadResult::kEnd;
      if (buffered >= 4 + static_cast<size_t>(length)) {
        const uint8_t* at = buffer_.data() + begin_ + 4;
        message->kind = LE32(at);
        message->callId = LE32(at + 4);
        message->payload.assign(at + 8, at + length);
        begin_ += 4 + length;
        if (begin_ == end_) begin_ = end_ = 0;
        return ReadResult::kMessage;
      }
    }
    // Moves the partial frame to the front. A full buffer starting at 0 would hold a complete
    // frame and have returned above, so recv gets room here; with a size of zero it would return 0
    // and look like a closed socket.
    if (end_ == buffer_.size()) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, buffered);
      begin_ = 0;
      end_ = buffered;
    }
    ssize_t got = recv(socket_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return ReadResult::kEnd;
    if (errno == EINTR) continue;
    // A partial frame stays buffered, and the next reader, perhaps another thread, goes on with
    // it.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kNothing;
    return ReadResult::kEnd;
  }
}

// Needs lock_ held, since it reads cvWaiters_; without waiters it saves the notification.
void LicenseeChannel::Wake() {
  if (cvWaiters_ > 0) changed_.notify_all();
}

void LicenseeChannel::Dispatch(Message& message, std::unique_lock<std::mutex>& hold, bool serving) {
  lastActivity_ = Clock::now();
  if (message.kind == licensee_host::kReply) {
    auto slot = slots_.find(message.callId);
    if (slot != slots_.end() && !slot->second.done) {
      slot->second.reply = std::move(message);
      slot->second.done = true;
      Wake();
    }
    return;  // a late reply to a call that gave up
  }
  if (serveInline_ || serving) {
    // The handler runs without the lock, so it may itself use Call, and other threads can read
    // meanwhile. serving_ keeps the idle limit from ending calls while it runs, and the fresh time
    // afterwards starts their wait anew.
    ++serving_;
    hold.unlock();
    handler_(message);
    hold.lock();
    --serving_;
    lastActivity_ = Clock::now();
    return;
  }
  incoming_.push_back(std::move(message));
  Wake();
}

LicenseeChannel::CallResult LicenseeChannel::Call(uint32_t kind, const std::vector<uint8_t>& payload, Message* reply,
                                                  std::chrono::milliseconds idleLimit) {
  std::unique_lock<std::mutex> hold(lock_);
  if (closed_) return CallResult::kClosed;
  const uint32_t id = nextCallId_++;
  // The slot must exist before the request goes out, because another thread may read the reply
  // before Send returns.
  auto slot = slots_.emplace(id, Slot{}).first;
  ++callers_;
  ++callSerial_;
  lastActivity_ = Clock::now();
  hold.unlock();
  const bool sent = Send(kind, id, payload);
  hold.lock();
  // A failed send may have left part of a frame on the stream, so the channel ends for all
  // callers.
  if (!sent) closed_ = true;

  CallResult result;
  for (;;) {
    // Tested before closed_, so a reply that came in before the channel ended still counts.
    if (slot->second.done) {
      *reply = std::move(slot->second.reply);
      result = CallResult::kReplied;
      break;
    }
    if (closed_) {
      result = CallResult::kClosed;
      break;
    }
    if (idleLimit.count() > 0 && serving_ == 0 && Clock::now() - lastActivity_ >= idleLimit) {
      result = CallResult::kTimedOut;
      break;
    }
    if (!reading_) {
      reading_ = true;
      hold.unlock();
      Message message;
      ReadResult read = ReadOne(&message);
      hold.lock();
      reading_ = false;
      if (read == ReadResult::kMessage)
        Dispatch(message, hold, false);
      else if (read == ReadResult::kEnd)
        closed_ = true;
      // reading_ is free again, so a waiting thread must get the chance to take over the socket.
      Wake();
    } else {
      ++cvWaiters_;
      changed_.wait_for(hold, std::chrono::milliseconds(kReceivePollMs));
      --cvWaiters_;
    }
  }
  slots_.erase(slot);
  --callers_;
  Wake();
  return result;
}

void LicenseeChannel::Serve(bool yieldToCallers) {
  std::unique_lock<std::mutex> hold(lock_);
  uint64_t seenSerial = callSerial_;
  while (!closed_) {
    if (!incoming_.empty()) {
      Message message = std::move(incoming_.front());
      incoming_.pop_front();
      Dispatch(message, hold, true);
      continue;
    }
    // A call that began and ended during the last wait leaves callers_ at 0 but has raised
    // callSerial_. If 7 was seen and it is now 8, Serve waits once more before it reads.
    const bool quiet = !yieldToCallers || (callers_ == 0 && callSerial_ == seenSerial);
    if (!reading_ && quiet) {
      reading_ = true;
      hold.unlock();
      Message message;
      ReadResult read = ReadOne(&message);
      hold.lock();
      reading_ = false;
      if (read == ReadResult::kMessage)
        Dispatch(message, hold, true);
      else if (read == ReadResult::kEnd)
        closed_ = true;
      Wake();
      continue;
    }
    seenSerial = callSerial_;
    ++cvWaiters_;
    changed_.wait_for(hold, yieldToCallers ? kYieldWait : std::chrono::milliseconds(kReceivePollMs));
    --cvWaiters_;
  }
  Wake();
}

void LicenseeChannel::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  // Makes a blocked recv return at once. The descriptor stays open until the destructor, so its
  // number cannot be reused under a thread still reading.
  shutdown(socket_, SHUT_RDWR);
  changed_.notify_all();
}

bool LicenseeChannel::IsClosed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closed_;
}
