#pragma once
// A serial line whose device side is the fuzz input: reads hand it out in
// small pieces, writes are dropped, DSR stays on.

#include <algorithm>
#include <cstring>

#include "platform/serial/SerialPort.h"
#include "programmers/morrowkit/MorrowkitTypes.h"

class FuzzSerialPort : public platform::SerialPort {
 public:
  FuzzSerialPort(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool SetSpeed(uint32_t) override { return true; }
  bool SetDtr(bool) override { return true; }
  bool Dsr() override { return true; }
  void Purge() override {}
  long Read(void* buffer, size_t size, std::chrono::milliseconds) override {
    size_t n = std::min({size, size_ - at_, size_t{7}});
    if (n) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  long Write(const void*, size_t size) override { return static_cast<long>(size); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// No waiting: the input is all there is.
inline MorrowkitTimings NoWaits() {
  MorrowkitTimings t;
  t.replyTimeout = std::chrono::milliseconds(0);
  t.readInterval = std::chrono::milliseconds(0);
  t.readyPoll = std::chrono::milliseconds(0);
  t.speedSwitchPause = std::chrono::milliseconds(0);
  t.closeWait = std::chrono::milliseconds(0);
  return t;
}
