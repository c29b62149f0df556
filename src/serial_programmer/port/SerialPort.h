#pragma once
// The COM port as the boot link sees it: blocking reads and writes with a
// deadline that grows with the byte count, abandoned at once when the
// link's stop event is set. The termios port is the real one; tests put a
// scripted port in its place.

#include <cstdint>

namespace flintmark {

class StopEvent;

// Transfer results.
inline constexpr int kTransferComplete = 0;
inline constexpr int kTransferFailed = 1;
inline constexpr int kTransferAbandoned = 2;

// The time-out constant that means no deadline.
inline constexpr int32_t kNoTimeout = -1;
// Writes always use this constant.
inline constexpr int32_t kWriteTimeoutConstant = 1000;

// K + length × 75000 / speed in ms (multiplication first), -1 for K = -1.
int64_t TransferDeadline(int32_t timeoutConstant, uint32_t length, uint32_t speed);

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // COM n at the speed, with the stop event (may be null) as abort event.
  virtual bool Open(int portNumber, uint32_t speed, const StopEvent* abort) = 0;
  // Drops DTR, stops the transfer threads and closes; false when not open.
  virtual bool Close() = 0;
  virtual bool SetDtr() = 0;
  virtual bool ClearDtr() = 0;
  virtual bool IsDsrOn() = 0;
  virtual bool SetSpeed(uint32_t speed) = 0;
  virtual uint32_t Speed() const = 0;
  // Discards what waits in both directions.
  virtual void Purge() = 0;
  virtual bool Write(const uint8_t* data, uint32_t length) = 0;
  // The full length within the deadline, or false.
  virtual bool Read(uint8_t* buffer, uint32_t length, int32_t timeoutConstant) = 0;
};

}  // namespace flintmark
