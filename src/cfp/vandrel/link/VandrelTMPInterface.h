#pragma once
// Builds and parses the radio's TMP messages over a frame transport (the
// "vandrel" channel or the RAM-loader tunnel) and offers the radio's serial
// line as a byte stream with text waits.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cfp/vandrel/link/VandrelTmpMessages.h"

namespace QOR_CFP {

class Notifier;
class Transport;
class VandrelClock;

class VandrelTMPInterface {
 public:
  static constexpr int kDefaultTimeoutMs = 1000;
  static constexpr uint32_t kCaptureSize = 1024;
  static constexpr int kSendAttempts = 3;

  // Neither the transport nor the notifier is owned; a null clock is the
  // steady clock.
  VandrelTMPInterface(Transport* transport, Notifier* notifier, VandrelClock* clock = nullptr);
  virtual ~VandrelTMPInterface() = default;
  VandrelTMPInterface(const VandrelTMPInterface&) = delete;
  VandrelTMPInterface& operator=(const VandrelTMPInterface&) = delete;

  void SetTimeout(int ms) { timeoutMs_ = ms; }
  int GetTimeout() const { return timeoutMs_; }
  Notifier* GetNotifier() const { return notifier_; }
  VandrelClock& Clock() const { return *clock_; }

  // Requests: one frame each, the transport's result.
  int SendBatteryVoltageRequest();
  int SendHardwareIdRequest();
  int SendControlSignalsOut(uint32_t values, uint32_t mask, uint32_t speed);
  // The last line speed set, 0 before any.
  uint32_t LinkSpeed() const { return linkSpeed_; }
  int SendControlTimings(uint16_t first, uint16_t second);
  int SendBootVandrel(uint8_t mode);
  int SendSetLoadStatus(uint8_t state);
  // Without a digest the message carries 20 zero bytes.
  int SendDigestRequest(uint8_t operation, const uint8_t* digest);

  // Serial-line bytes as DATA messages of at most 2044 bytes; with an
  // acknowledgement each waits for its DATA_SENT. 2 above 65535 bytes.
  int SendPktData(const uint8_t* bytes, uint32_t length, bool acknowledge);
  int SendText(const char* text, bool acknowledge);

  // One message into the receive buffer; *type its type. Unread DATA bytes
  // are dropped. 15 nothing came, 14 malformed, 12 CODE_REJECT.
  int ReceiveMessage(int* type = nullptr);
  int ReadByte(uint8_t* byte);
  // Waits for a message of one of the types, dropping others.
  int WaitForTypes(const uint8_t* types, int count, int* type);
  int WaitFor(uint8_t type);
  // Reads the line until one of the texts ends it; *index the text's place.
  int WaitForStrings(const char* const* texts, int count, int* index, int timeoutMs);
  int WaitForString(const char* text, int timeoutMs);
  // The bytes received during the last text wait, cut to size - 1 and
  // always terminated.
  void GetCapture(char* text, size_t size) const;
  std::string Capture() const { return std::string(capture_, captureCount_); }
  int Flush();

  // Answers.
  int ReadBatteryVoltage(uint32_t* millivolts);
  // A CODE_REJECT is success with id 0: the radio does not know the request.
  int ReadHardwareId(uint32_t* id);
  int ReadLoadStatus(uint8_t* state);
  int ReadDigest(uint8_t* digest);
  // With a buffer the whole message is copied (at most capacity bytes).
  int ReadControlSignalsIn(uint8_t* buffer = nullptr, size_t capacity = 0);
  int WaitForBootComplete(int ms);

  // The last message received and its length.
  const uint8_t* LastMessage() const { return receive_; }
  int LastLength() const { return receivedLength_; }

 private:
  int SendMessage(uint8_t type, uint32_t bodyLength);
  int SendDataFrame(uint32_t length);
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  Transport* transport_;
  Notifier* notifier_;
  VandrelClock* clock_;
  int timeoutMs_ = kDefaultTimeoutMs;
  uint32_t linkSpeed_ = 0;
  uint32_t readPosition_ = 0;
  uint32_t dataCount_ = 0;
  int receivedLength_ = 0;
  uint8_t send_[kTmpMaxMessage] = {};
  uint8_t receive_[kTmpMaxMessage] = {};
  char capture_[kCaptureSize] = {};
  uint32_t captureCount_ = 0;
};

}  // namespace QOR_CFP
