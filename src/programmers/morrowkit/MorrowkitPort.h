#pragma once
// The link to the device's Java VM behind one interface: the serial line
// (frames with a check value) or the USB channel (a frame is two packets).

#include <cstdint>

#include "programmers/morrowkit/MorrowkitFrame.h"
#include "programmers/morrowkit/MorrowkitTypes.h"

class MorrowkitPort {
 public:
  explicit MorrowkitPort(const MorrowkitTimings& timings) : timings_(timings) {}
  virtual ~MorrowkitPort() = default;
  MorrowkitPort(const MorrowkitPort&) = delete;
  MorrowkitPort& operator=(const MorrowkitPort&) = delete;

  virtual bool Open(uint32_t portOrPin, uint32_t queueSize) = 0;
  // The low byte of the flags asks for a device reset (USB).
  virtual void Close(uint32_t flags) = 0;
  virtual bool Synchronise() = 0;
  virtual bool Handshake() = 0;
  virtual bool Write(const uint8_t* bytes, uint32_t count) = 0;
  virtual bool Read(uint8_t* buffer, uint32_t count) = 0;
  virtual void Purge() {}
  virtual void SetSpeed(uint32_t) {}
  virtual bool IsSpeedSupported(int32_t) const { return true; }
  virtual bool WaitReady() { return true; }
  virtual bool ReceiveFrame(MorrowkitFrameHeader* header, uint8_t* payload, uint32_t limit) = 0;
  virtual bool SendFrame(const MorrowkitFrameHeader& header, const uint8_t* payload) = 0;
  // Gives the port up (the USB port through its reference count).
  virtual void Destroy() { delete this; }

  void SendRefusal(uint8_t reason);
  bool SendCommand(uint8_t command, uint8_t subCommand);
  const MorrowkitTimings& Timings() const { return timings_; }

 protected:
  MorrowkitTimings timings_;
};

// The link's log: formatted into 1024 characters and passed to the log
// callback; dropped without one.
void MorrowkitLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
