#pragma once
// A serial cable in memory between the host and a simulated device. Each
// end has its DTR (the other end's DSR) and its own line speed; bytes pass
// only while both speeds agree, as on a wire, and are lost otherwise.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/serial/SerialPort.h"

namespace devsim {

class SerialWire {
 public:
  enum End { kHost = 0, kDevice = 1 };

  void Write(End from, const uint8_t* bytes, size_t length);
  // Waits at most `timeout` for bytes at the end; returns how many it took.
  size_t Read(End at, uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout);
  // Takes everything waiting at the end.
  std::vector<uint8_t> TakeAll(End at);
  void Purge(End at);
  void SetDtr(End at, bool on);
  bool Dsr(End at) const;
  void SetSpeed(End at, uint32_t baud);
  uint32_t Speed(End at) const;
  // Bytes lost because the speeds differed.
  uint64_t LostBytes() const;

  // Called (on the writer's thread) when the host writes or changes DTR.
  void SetDeviceListener(std::function<void()> listener);
  // The device end gives up the line: its DTR drops and nothing more
  // reaches it.
  void DetachDevice();

 private:
  struct Side {
    bool dtr = false;
    uint32_t speed = 9600;
    std::deque<uint8_t> inbox;
  };
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  Side sides_[2];
  uint64_t lost_ = 0;
  bool deviceGone_ = false;
  std::function<void()> listener_;
};

// The host end as a serial port: DTR up while open, down when closed.
std::unique_ptr<platform::SerialPort> MakeHostSerialPort(std::shared_ptr<SerialWire> wire);

}  // namespace devsim
