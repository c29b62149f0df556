#pragma once
// The serial link: 9600 baud 8N1 with DTR raised, the sync bytes, password
// rounds and an optional switch to a faster speed.

#include <memory>
#include <vector>

#include "platform/serial/SerialPort.h"
#include "programmers/morrowkit/MorrowkitPort.h"

class MorrowkitComPort : public MorrowkitPort {
 public:
  MorrowkitComPort(int32_t speed, MorrowkitPasswordCallback password, const MorrowkitTimings& timings);
  ~MorrowkitComPort() override;

  bool Open(uint32_t port, uint32_t queueSize) override;
  void Close(uint32_t flags) override;
  bool Synchronise() override;
  bool Handshake() override;
  bool Write(const uint8_t* bytes, uint32_t count) override;
  bool Read(uint8_t* buffer, uint32_t count) override;
  void Purge() override;
  void SetSpeed(uint32_t baud) override;
  bool IsSpeedSupported(int32_t baud) const override;
  bool WaitReady() override;
  bool ReceiveFrame(MorrowkitFrameHeader* header, uint8_t* payload, uint32_t limit) override;
  bool SendFrame(const MorrowkitFrameHeader& header, const uint8_t* payload) override;

  // For tests and fuzzing: a port already open on the given line.
  void Adopt(std::unique_ptr<platform::SerialPort> line) {
    line_ = std::move(line);
    inboxStart_ = inboxEnd_ = 0;
  }

 private:
  enum class ReadEnd { Done, TimedOut, LineLost, Error };
  ReadEnd ReadBytes(uint8_t* buffer, uint32_t count, bool timed);

  std::unique_ptr<platform::SerialPort> line_;
  std::vector<uint8_t> frame_;  // the frame being sent, kept for the next
  // What one read of the line brought beyond what was asked for: a frame's
  // header, payload and check value come in one read, not three.
  std::vector<uint8_t> inbox_;
  size_t inboxStart_ = 0;
  size_t inboxEnd_ = 0;
  int32_t speed_;
  MorrowkitPasswordCallback password_;
};
