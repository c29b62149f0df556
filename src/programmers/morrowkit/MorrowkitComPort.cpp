/*
 * Talks to a device over a serial line in frames made of a 4-byte header, a payload and a 4-byte
 * check value. Open starts the line at 9600 baud, and Handshake settles the password and then
 * moves both ends to the requested speed. Reads go through ReadBytes, which serves small requests
 * from inbox_, so whatever discards line input must empty inbox_ too. DSR is taken as the sign
 * that the device is still there.
 */
#include "programmers/morrowkit/MorrowkitComPort.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "cfp/transport/PasswordDigest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSpeeds[] = {1382400, 921600, 691200, 460800, 345600, 230400, 115200, 28800, 21600, 9600};
constexpr uint8_t kSyncBytes[] = {0xCA, 0xC1, 0xD6, 0xC1};
constexpr uint8_t kSyncAnswer = 3;
constexpr int kSyncTries = 10;
constexpr int kReadyTries = 50;
constexpr size_t kInboxSize = 4096;  // a whole frame of the largest payload

}  // namespace

MorrowkitComPort::MorrowkitComPort(int32_t speed, MorrowkitPasswordCallback password, const MorrowkitTimings& timings)
    : MorrowkitPort(timings), inbox_(kInboxSize), speed_(speed), password_(std::move(password)) {}

MorrowkitComPort::~MorrowkitComPort() { Close(0); }

bool MorrowkitComPort::Open(uint32_t port, uint32_t) {
  // A larger number would turn negative in the cast to int.
  if (port > 0x7FFFFFFF) return false;
  std::unique_ptr<platform::SerialPort> line = platform::OpenComPort(static_cast<int>(port));
  if (!line || !line->SetSpeed(9600)) return false;
  line->Purge();
  if (!line->SetDtr(true)) return false;
  // The new line is kept only after every step has worked, so a failed open leaves line_ as it
  // was.
  line_ = std::move(line);
  return true;
}

void MorrowkitComPort::Close(uint32_t) {
  if (!line_) return;
  line_->SetDtr(false);
  line_.reset();
  // Bytes left from this connection must not be read as the start of the next one.
  inboxStart_ = inboxEnd_ = 0;
}

bool MorrowkitComPort::IsSpeedSupported(int32_t baud) const {
  for (uint32_t s : kSpeeds)
    if (baud >= 0 && static_cast<uint32_t>(baud) == s) return true;
  return false;
}

void MorrowkitComPort::Purge() {
  inboxStart_ = inboxEnd_ = 0;
  if (line_) line_->Purge();
}

void MorrowkitComPort::SetSpeed(uint32_t baud) {
  if (line_) line_->SetSpeed(baud);
}

bool MorrowkitComPort::WaitReady() {
  if (!line_) return false;
  for (int i = 0; i < kReadyTries; ++i) {
    if (line_->Dsr()) return true;
    std::this_thread::sleep_for(timings_.readyPoll);
  }
  return false;
}

bool MorrowkitComPort::Write(const uint8_t* bytes, uint32_t count) {
  if (!line_) return false;
  // One deadline covers the whole write, but it is checked only when the line takes nothing, so a
  // slow write that keeps moving is not cut off.
  Clock::time_point deadline = Clock::now() + timings_.replyTimeout;
  uint32_t done = 0;
  while (done < count) {
    long put = line_->Write(bytes + done, count - done);
    if (put < 0) return false;
    if (put == 0) {
      // Nothing taken: go on only while the device is there, and not for ever.
      if (!line_->Dsr() || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    done += static_cast<uint32_t>(put);
  }
  return true;
}

// Bytes already in inbox_ are used up first, which keeps them in order. A timed read gives up
// after one silent readInterval; an untimed one keeps waiting until replyTimeout has passed since
// the call began.
MorrowkitComPort::ReadEnd MorrowkitComPort::ReadBytes(uint8_t* buffer, uint32_t count, bool timed) {
  if (!line_) return ReadEnd::Error;
  Clock::time_point deadline = Clock::now() + timings_.replyTimeout;
  uint32_t done = 0;
  while (done < count) {
    if (inboxStart_ < inboxEnd_) {
      size_t n = std::min<size_t>(count - done, inboxEnd_ - inboxStart_);
      std::memcpy(buffer + done, inbox_.data() + inboxStart_, n);
      inboxStart_ += n;
      done += static_cast<uint32_t>(n);
      continue;
    }
    auto wait = timings_.readInterval;
    if (!timed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return ReadEnd::TimedOut;
      // The last wait is shortened to the time left, so it does not run past the deadline.
      wait = std::min(wait, left);
    }
    // Large reads go straight to the caller; small ones take what is there.
    bool direct = count - done >= inbox_.size();
    long got = direct ? line_->Read(buffer + done, count - done, wait) : line_->Read(inbox_.data(), inbox_.size(), wait);
    if (got < 0) return ReadEnd::Error;
    if (got == 0) {
      // Silence alone does not tell a slow device from a missing one, so DSR decides between
      // LineLost and a timeout.
      if (!line_->Dsr()) return ReadEnd::LineLost;
      if (timed) return ReadEnd::TimedOut;
      continue;
    }
    if (direct) {
      done += static_cast<uint32_t>(got);
    } else {
      // The inbox is empty whenever this point is reached, so refilling it from the start loses
      // nothing.
      inboxStart_ = 0;
      inboxEnd_ = static_cast<size_t>(got);
    }
  }
  return ReadEnd::Done;
}

bool MorrowkitComPort::Read(uint8_t* buffer, uint32_t count) { return ReadBytes(buffer, count, false) == ReadEnd::Done; }

// Each try purges first, so that bytes left from an earlier one are not taken for the answer.
// Silence or a wrong byte leads to the next try, while a lost line or a failed write ends at once.
bool MorrowkitComPort::Synchronise() {
  if (!WaitReady()) return false;
  for (int i = 0; i < kSyncTries; ++i) {
    Purge();
    if (!Write(kSyncBytes, sizeof kSyncBytes)) return false;
    uint8_t answer = 0;
    ReadEnd end = ReadBytes(&answer, 1, true);
    if (end == ReadEnd::LineLost) return false;
    if (end == ReadEnd::Done && answer == kSyncAnswer) return true;
  }
  return false;
}

bool MorrowkitComPort::Handshake() {
  MorrowkitFrameHeader reply;
  uint8_t payload[morrowkit::kMaxPayload];
  if (!SendCommand(morrowkit::kDone, 0) || !ReceiveFrame(&reply, payload, morrowkit::kMaxPayload)) return false;
  // The device may ask again after a password, so the loop runs until it sends another command or
  // the callback returns null.
  while (reply.command == morrowkit::kPasswordWanted) {
    if (!password_) return false;
    // The first payload byte is the number of attempts left; a request without payload counts as
    // 0.
    int left = reply.length > 0 ? payload[0] : 0;
    const char* text = password_(-1, left);
    if (!text) return false;
    uint8_t digest[20];
    QOR_CFP::PasswordDigest(text, digest);
    MorrowkitFrameHeader answer{morrowkit::kPassword, 0, sizeof digest};
    bool sent = SendFrame(answer, digest);
    // Wiped before the result is tested, so the digest is cleared on the failure path too.
    QOR_CFP::WipeBytes(digest, sizeof digest);
    if (!sent || !ReceiveFrame(&reply, payload, morrowkit::kMaxPayload)) return false;
  }
  if (reply.command != morrowkit::kPassword) return false;
  if (speed_ == 9600) return true;
  uint8_t speed[4];
  morrowkit::PutBig32(speed, static_cast<uint32_t>(speed_));
  // The same command code that asks for a password carries the speed in this direction, as four
  // big-endian bytes: 115200 goes out as 00 01 C2 00.
  if (!SendFrame(MorrowkitFrameHeader{morrowkit::kPasswordWanted, 0, 4}, speed) ||
      !ReceiveFrame(&reply, payload, morrowkit::kMaxPayload) || reply.command != morrowkit::kDone)
    return false;
  // The line changes speed only after the device's kDone, which still arrives at the old speed.
  // The pause gives the device time to switch as well.
  SetSpeed(static_cast<uint32_t>(speed_));
  std::this_thread::sleep_for(timings_.speedSwitchPause);
  return true;
}

bool MorrowkitComPort::ReceiveFrame(MorrowkitFrameHeader* header, uint8_t* payload, uint32_t limit) {
  uint8_t head[4];
  if (!Read(head, 4)) return false;
  *header = morrowkit::DecodeHeader(head);
  // Checked before the payload is read, since the length comes from the device and the buffer
  // holds only limit bytes.
  if (header->length > limit) {
    SendRefusal(morrowkit::kRefuseUnexpected);
    return false;
  }
  uint8_t check[4];
  if ((header->length && !Read(payload, header->length)) || !Read(check, 4)) return false;
  // The check value is little-endian, unlike the speed above: the bytes 78 56 34 12 stand for
  // 0x12345678.
  uint32_t received = check[0] | (check[1] << 8) | (check[2] << 16) | (static_cast<uint32_t>(check[3]) << 24);
  if (received != morrowkit::FrameCheckValue(head, payload, header->length)) {
    SendRefusal(morrowkit::kRefuseCheckValue);
    return false;
  }
  return true;
}

bool MorrowkitComPort::SendFrame(const MorrowkitFrameHeader& header, const uint8_t* payload) {
  // One write per frame: a line (and its peer) handles one piece, not three.
  size_t length = payload ? header.length : 0;
  // The 8 extra bytes are the header and the check value, so a 20-byte digest makes a frame of 28.
  // The buffer only grows and is reused for later frames.
  if (frame_.size() < length + 8) frame_.resize(length + 8);
  morrowkit::EncodeHeader(header, frame_.data());
  if (length) std::memcpy(frame_.data() + 4, payload, length);
  uint32_t check = morrowkit::FrameCheckValue(frame_.data(), frame_.data() + 4, length);
  for (int i = 0; i < 4; ++i) frame_[4 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(check >> (8 * i));
  return Write(frame_.data(), static_cast<uint32_t>(length + 8));
}
