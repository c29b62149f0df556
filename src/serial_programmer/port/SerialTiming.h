#pragma once
// Every wait of the port and the link goes through one timing object, so
// tests can record the deadlines the protocol asks for and run them on a
// shortened clock.

#include <cstdint>
#include <mutex>
#include <vector>

namespace flintmark {

class SerialTiming {
 public:
  virtual ~SerialTiming() = default;
  // A transfer's deadline in ms (-1: none) becomes the real wait (-1: none).
  virtual int TransferWait(int64_t deadlineMs);
  // A pause of the protocol (the 50 ms settle times).
  virtual void Pause(int ms);
};

// The real clock, shared.
SerialTiming& RealSerialTiming();

// Records each deadline and pause asked and waits a fraction of it
// (divisor 0: no wait at all).
class RecordingSerialTiming : public SerialTiming {
 public:
  explicit RecordingSerialTiming(int divisor = 20) : divisor_(divisor) {}
  int TransferWait(int64_t deadlineMs) override;
  void Pause(int ms) override;
  std::vector<int64_t> Deadlines() const;
  std::vector<int> Pauses() const;
  void Clear();

 private:
  int divisor_;
  mutable std::mutex lock_;
  std::vector<int64_t> deadlines_;
  std::vector<int> pauses_;
};

}  // namespace flintmark
