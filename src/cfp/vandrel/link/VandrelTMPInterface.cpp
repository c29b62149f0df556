/*
 * Carries requests and raw data to and from the radio in messages with a four-byte header that
 * holds the type and a little-endian total length. Senders fill the shared send buffer from byte
 * 4, and SendMessage adds the header. Each receive overwrites the one receive buffer, from which
 * ReadByte hands out the current frame's data before it fetches another. Waiting for some other
 * message type therefore drops data not yet read, and an answer must be taken before the next
 * receive.
 */
#include "cfp/vandrel/link/VandrelTMPInterface.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/Transport.h"
#include "cfp/vandrel/link/VandrelClock.h"

namespace QOR_CFP {

namespace {

// The one send result after which SendDataFrame tries again.
constexpr int kUsbWriteFailed = 38;

void WriteLE16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

VandrelTMPInterface::VandrelTMPInterface(Transport* transport, Notifier* notifier, VandrelClock* clock)
    : transport_(transport), notifier_(notifier), clock_(clock != nullptr ? clock : &VandrelClock::Steady()) {}

void VandrelTMPInterface::Logf(int level, const char* format, ...) {
  if (notifier_ == nullptr) return;
  char line[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  notifier_->Log(level, line);
}

// ------------------------------------------------------------- requests

int VandrelTMPInterface::SendMessage(uint8_t type, uint32_t bodyLength) {
  // The body must already be in place at byte 4. The length covers the header too, so a request
  // without a body goes out with 04 00.
  const uint32_t length = kTmpHeaderSize + bodyLength;
  send_[0] = type;
  send_[1] = 0;
  WriteLE16(send_ + 2, length);
  return transport_->SendFrame(send_, static_cast<int>(length));
}

int VandrelTMPInterface::SendBatteryVoltageRequest() { return SendMessage(kTmpBatteryVoltageRequest, 0); }

int VandrelTMPInterface::SendHardwareIdRequest() { return SendMessage(kTmpHardwareIdRequest, 0); }

int VandrelTMPInterface::SendControlSignalsOut(uint32_t values, uint32_t mask, uint32_t speed) {
  WriteLE32(send_ + 4, values);
  WriteLE32(send_ + 8, mask);
  WriteLE32(send_ + 12, speed);
  const int rc = SendMessage(kTmpControlSignalsOut, 12);
  // Speed 0 leaves the remembered link speed as it was, as does a failed send.
  if (rc == kOk && speed != 0) linkSpeed_ = speed;
  return rc;
}

int VandrelTMPInterface::SendControlTimings(uint16_t first, uint16_t second) {
  WriteLE16(send_ + 4, first);
  WriteLE16(send_ + 6, second);
  return SendMessage(kTmpControlTimings, 4);
}

int VandrelTMPInterface::SendBootVandrel(uint8_t mode) {
  send_[4] = mode;
  return SendMessage(kTmpBootVandrel, 1);
}

int VandrelTMPInterface::SendSetLoadStatus(uint8_t state) {
  send_[4] = state;
  return SendMessage(kTmpSetLoadStatus, 1);
}

int VandrelTMPInterface::SendDigestRequest(uint8_t operation, const uint8_t* digest) {
  send_[4] = operation;
  // With no digest the field is zeroed, as the shared send buffer may still hold bytes of earlier
  // messages there.
  if (digest != nullptr)
    std::memcpy(send_ + 5, digest, kTmpDigestSize);
  else
    std::memset(send_ + 5, 0, kTmpDigestSize);
  return SendMessage(kTmpDigestRequest, 1 + kTmpDigestSize);
}

int VandrelTMPInterface::SendDataFrame(uint32_t length) {
  int rc = 0;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    // The data stays in the send buffer, so a retry sends the same frame with only the header
    // rewritten.
    rc = SendMessage(kTmpData, length);
    if (rc == kOk) {
      if (attempt > 1) Logf(kLogProgress, "SendFrame worked on retry.");
      return kOk;
    }
    if (rc != kUsbWriteFailed) break;
    if (attempt == kSendAttempts) break;
    Logf(kLogProgress, "Potential COM error, retrying send.");
    clock_->SleepMs(100);
  }
  Logf(kLogError, "USB SendFrame failed (code 0x%X)", static_cast<unsigned>(rc));
  return rc;
}

int VandrelTMPInterface::SendPktData(const uint8_t* bytes, uint32_t length, bool acknowledge) {
  if (length > 65535) return kFailed;
  // A channel whose packets are smaller than a whole DATA message gets
  // shorter ones.
  const int frame = transport_->MaxFrameSize();
  // With 64-byte frames, and kTmpMaxData no lower than 60, 130 bytes go out as 60, 60 and 10. A
  // frame size too small to hold more than the header is ignored in favour of kTmpMaxData.
  const uint32_t largest =
      frame > static_cast<int>(kTmpHeaderSize) ? std::min(kTmpMaxData, static_cast<uint32_t>(frame) - kTmpHeaderSize)
                                               : kTmpMaxData;
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t piece = std::min(length - offset, largest);
    std::memcpy(send_ + kTmpHeaderSize, bytes + offset, piece);
    int rc = SendDataFrame(piece);
    if (rc != kOk) return rc;
    // Each piece waits for its own DATA_SENT, and that wait discards other messages, data
    // included. Without acknowledge, a DATA_SENT is left for ReadByte to skip.
    if (acknowledge && (rc = WaitFor(kTmpDataSent)) != kOk) return rc;
    offset += piece;
  }
  return kOk;
}

int VandrelTMPInterface::SendText(const char* text, bool acknowledge) {
  return SendPktData(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)), acknowledge);
}

// ------------------------------------------------------------- receiving

int VandrelTMPInterface::ReceiveMessage(int* type) {
  // Unread bytes of the previous frame are given up here, before anything can fail.
  readPosition_ = 0;
  dataCount_ = 0;
  receivedLength_ = 0;
  int length = -1;
  const int rc = transport_->ReceiveFrame(receive_, &length, static_cast<int>(kTmpMaxMessage), timeoutMs_);
  if (rc != kOk) {
    Logf(kLogError, "Error receiving USB packet.");
    return rc;
  }
  if (length < 0) return kTimeout;
  if (length < static_cast<int>(kTmpHeaderSize)) {
    Logf(kLogError, "Bad tunnel packet received (less than 4 bytes).");
    return kNoValidResponse;
  }
  if (length != ReadLE16(receive_ + 2)) {
    Logf(kLogError, "Bad tunnel packet length.");
    return kNoValidResponse;
  }
  receivedLength_ = length;
  if (type != nullptr) *type = receive_[0];
  if (receive_[0] == kTmpCodeReject) return kRadioRejected;
  if (receive_[0] == kTmpData) dataCount_ = static_cast<uint32_t>(length) - kTmpHeaderSize;
  return kOk;
}

int VandrelTMPInterface::WaitForTypes(const uint8_t* types, int count, int* type) {
  const int64_t start = clock_->NowMs();
  // The clock is looked at only between messages, while each receive is given the full timeoutMs_
  // again: with 1000 ms, a message of another type at 900 lets the wait run to about 1900.
  while (clock_->NowMs() - start <= timeoutMs_) {
    int received = 0;
    const int rc = ReceiveMessage(&received);
    if (rc != kOk) return rc;
    for (int i = 0; i < count; ++i) {
      if (types[i] == received) {
        if (type != nullptr) *type = received;
        return kOk;
      }
    }
  }
  return kTimeout;
}

int VandrelTMPInterface::WaitFor(uint8_t type) { return WaitForTypes(&type, 1, nullptr); }

int VandrelTMPInterface::ReadByte(uint8_t* byte) {
  if (readPosition_ < dataCount_) {
    *byte = receive_[kTmpHeaderSize + readPosition_++];
    return kOk;
  }
  const int64_t start = clock_->NowMs();
  // Bounded by the time-out itself, not rounded down to whole seconds: on
  // a millisecond clock that would end every sub-second read at the first
  // DATA_SENT the radio puts before the data.
  for (;;) {
    if (clock_->NowMs() - start > timeoutMs_) return kTimeout;
    int type = 0;
    const int rc = ReceiveMessage(&type);
    if (rc != kOk) return rc;
    // Other types and empty DATA frames are skipped; taking a byte from an empty one would return
    // whatever an older message left behind the header.
    if (type == kTmpData && dataCount_ > 0) {
      *byte = receive_[kTmpHeaderSize + readPosition_++];
      return kOk;
    }
  }
}

int VandrelTMPInterface::WaitForStrings(const char* const* texts, int count, int* index, int timeoutMs) {
  size_t window = 0;
  // The window is as long as the longest text, and each text is compared with its tail. For "OK"
  // and "ERROR" it is 5 bytes; after "xOK" its last two match "OK".
  for (int i = 0; i < count; ++i) window = std::max(window, std::strlen(texts[i]));
  std::vector<char> last(window, 0);
  const int savedTimeout = timeoutMs_;
  // ReadByte waits by timeoutMs_, so the field takes this call's limit until the loop ends. The
  // loop is left by break, not return, so that the old value is put back.
  timeoutMs_ = timeoutMs;
  captureCount_ = 0;
  capture_[0] = 0;
  if (index != nullptr) *index = -1;
  const int64_t start = clock_->NowMs();
  int rc = kOk;
  int matched = -1;
  while (matched < 0) {
    if (clock_->NowMs() - start > timeoutMs) {
      rc = kTimeout;
      break;
    }
    uint8_t byte = 0;
    if ((rc = ReadByte(&byte)) != kOk) break;
    if (window > 0) {
      std::memmove(last.data(), last.data() + 1, window - 1);
      last[window - 1] = static_cast<char>(byte);
    }
    // Bytes past the capture size are still matched, only no longer kept; the last slot is for the
    // terminator.
    if (captureCount_ < kCaptureSize - 1) capture_[captureCount_++] = static_cast<char>(byte);
    // Texts are tried in order, so if two end on the same byte the earlier index wins.
    for (int i = 0; i < count; ++i) {
      const size_t n = std::strlen(texts[i]);
      if (std::memcmp(last.data() + window - n, texts[i], n) == 0) {
        matched = i;
        break;
      }
    }
  }
  capture_[captureCount_] = 0;
  timeoutMs_ = savedTimeout;
  if (matched >= 0 && index != nullptr) *index = matched;
  return rc;
}

int VandrelTMPInterface::WaitForString(const char* text, int timeoutMs) {
  return WaitForStrings(&text, 1, nullptr, timeoutMs);
}

void VandrelTMPInterface::GetCapture(char* text, size_t size) const {
  if (text == nullptr || size == 0) return;
  const size_t n = std::min<size_t>(captureCount_, size - 1);
  std::memcpy(text, capture_, n);
  text[n] = 0;
}

int VandrelTMPInterface::Flush() {
  const int savedTimeout = timeoutMs_;
  // With a zero time-out the receives go on only while messages are waiting, so kTimeout is the
  // good end here. Other failures, a rejection included, stop the flush and are returned.
  timeoutMs_ = 0;
  int rc = kOk;
  while ((rc = ReceiveMessage()) == kOk) {
  }
  timeoutMs_ = savedTimeout;
  if (rc != kTimeout) return rc;
  readPosition_ = 0;
  dataCount_ = 0;
  return kOk;
}

// -------------------------------------------------------------- answers

int VandrelTMPInterface::ReadBatteryVoltage(uint32_t* millivolts) {
  const int rc = WaitFor(kTmpBatteryVoltageResponse);
  if (rc != kOk) return rc;
  if (receivedLength_ < 8) return kNoValidResponse;
  *millivolts = ReadLE32(receive_ + 4);
  return kOk;
}

int VandrelTMPInterface::ReadHardwareId(uint32_t* id) {
  *id = 0;
  const int rc = WaitFor(kTmpHardwareIdResponse);
  // A rejected request is not an error: the caller gets kOk with id 0.
  if (rc == kRadioRejected) return kOk;
  if (rc != kOk) return rc;
  if (receivedLength_ < 8) return kNoValidResponse;
  *id = ReadLE32(receive_ + 4);
  return kOk;
}

int VandrelTMPInterface::ReadLoadStatus(uint8_t* state) {
  const int rc = WaitFor(kTmpLoadStatusReturn);
  if (rc != kOk) return rc;
  if (receivedLength_ < 5) return kNoValidResponse;
  *state = receive_[4];
  return kOk;
}

int VandrelTMPInterface::ReadDigest(uint8_t* digest) {
  const int rc = WaitFor(kTmpDigestResponse);
  if (rc != kOk) return rc;
  // The digest starts at byte 5, behind a byte that is not passed on; the request has its
  // operation byte in that place.
  if (receivedLength_ < static_cast<int>(5 + kTmpDigestSize)) return kNoValidResponse;
  std::memcpy(digest, receive_ + 5, kTmpDigestSize);
  return kOk;
}

int VandrelTMPInterface::ReadControlSignalsIn(uint8_t* buffer, size_t capacity) {
  const int rc = WaitFor(kTmpControlSignalsIn);
  if (rc != kOk) return rc;
  dataCount_ = 0;
  readPosition_ = 0;
  if (buffer != nullptr) std::memcpy(buffer, receive_, std::min(static_cast<size_t>(receivedLength_), capacity));
  return kOk;
}

int VandrelTMPInterface::WaitForBootComplete(int ms) {
  const int64_t start = clock_->NowMs();
  // A time-out of the inner wait only starts another: with timeoutMs_ 500 and ms 2000, a silent
  // radio gets new waits at about 500, 1000 and 1500. A rejection or transport error ends it at
  // once.
  while (clock_->NowMs() - start <= ms) {
    const int rc = WaitFor(kTmpBootVandrelComplete);
    if (rc != kTimeout) return rc;
  }
  return kTimeout;
}

}  // namespace QOR_CFP
