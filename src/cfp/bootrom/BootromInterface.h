#pragma once
// The device's boot ROM protocol: connect over the bootrom channel, read the
// bootrom metrics, unlock a password, upload a RAM image and start it, nuke,
// freshness seal and exit. Frames go through the injected transport.

#include <cstddef>
#include <cstdint>

#include "cfp/bootrom/BootromFrames.h"
#include "cfp/model/memory/MemoryRegion.h"

namespace QOR_CFP {

class Notifier;
class Transport;

class BootromInterface {
 public:
  // The smallest metrics buffer RetrieveBootromMetrics accepts.
  static constexpr int kMinMetricsBuffer = 476;

  BootromInterface(Transport* transport, Notifier* notifier);

  // Waits of the protocol (tests shorten them). By transport kind: USB 1000
  // and 10000 ms replies, others 48 and 500; 500 ms between channel opens.
  void SetReplyTimeouts(int pingMs, int commandMs) {
    pingTimeoutMs_ = pingMs;
    commandTimeoutMs_ = commandMs;
  }
  void SetOpenRetryDelay(int ms) { openRetryDelayMs_ = ms; }
  int PingTimeout() const { return pingTimeoutMs_; }
  int CommandTimeout() const { return commandTimeoutMs_; }

  // Time-out and poll interval in ms (-1: none); extraAttempts more opens.
  int Connect(int timeoutMs, int pollMs, bool password, int extraAttempts);
  int RetrieveBootromMetrics(uint8_t* buffer, int size);
  int NukeDevice();
  int FreshnessSeal();
  int Exit();
  // Uploads `data` into device RAM at the region's start (its length in
  // bytes) and starts it; secure adds the setup and verify commands.
  int UploadRamImage(const uint8_t* data, const MemoryRegion& region, bool secure);
  void DumpPacket(int level, const uint8_t* reply, size_t length);

  bool IsConnected() const { return connected_; }
  uint16_t Sequence() const { return sequence_; }

 private:
  // Builds the next request (a new sequence number) into request_.
  size_t Build(uint16_t command, const uint8_t* payload, size_t length);
  // Sends request_ and waits for a good reply in reply_ (retries + 1
  // attempts). On 0 the reply is in reply_/replyLength_; lastStatus_ holds
  // the status of the last accepted reply.
  int Exchange(size_t requestLength, int retries);
  // Exchange plus the command's checks: matching code, ACK, OK.
  int Command(uint16_t command, const uint8_t* payload, size_t length, const char* badPacketText);
  bool ReplyIs(uint16_t command, uint32_t response, uint32_t status) const;
  int PingPass(int64_t deadline, int timeoutMs, int pollMs);
  int UnlockPassword();
  int SendPassword(const uint8_t digest[20], uint32_t* triesLeft, bool* accepted);
  int UploadAttempt(const uint8_t* data, uint32_t base, uint32_t length, bool* useSetup, bool* failedAttempt);
  void Log(int level, const char* text);

  Transport* transport_;
  Notifier* notifier_;
  bool connected_ = false;
  uint16_t sequence_ = 0;
  int pingTimeoutMs_;
  int commandTimeoutMs_;
  int openRetryDelayMs_ = 500;

  uint8_t request_[Bootrom::kRequestHeaderSize + 8 + Bootrom::kMaxWriteRamBytes] = {};
  uint8_t reply_[Bootrom::kReplyBufferSize] = {};
  int replyLength_ = 0;
  Bootrom::Reply parsed_;
  uint32_t lastStatus_ = 0;
};

}  // namespace QOR_CFP
