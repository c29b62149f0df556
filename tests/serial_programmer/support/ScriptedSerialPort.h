#pragma once
// A serial port that plays a device from a script: every read takes the
// next bytes of the answer stream (false when it runs dry), every write
// is recorded. DSR is on while the script says so.

#include <cstdint>
#include <deque>
#include <vector>

#include "serial_programmer/port/SerialPort.h"
#include "serial_programmer/port/StopEvent.h"

namespace flintmark_test {

class ScriptedSerialPort : public flintmark::SerialPort {
 public:
  struct Shared {
    std::deque<uint8_t> answers;
    std::vector<std::vector<uint8_t>> writes;
    bool dsr = true;
    uint32_t speed = 9600;
    bool open = false;
    // Sets the link's stop event once the script runs dry, so that loops
    // that only a stop ends (fuzzing) end too.
    bool stopWhenDry = false;
  };
  explicit ScriptedSerialPort(Shared* shared) : shared_(shared) {}

  bool Open(int, uint32_t speed, const flintmark::StopEvent* abort) override {
    abort_ = const_cast<flintmark::StopEvent*>(abort);
    shared_->speed = speed;
    shared_->open = true;
    return true;
  }
  bool Close() override {
    bool was = shared_->open;
    shared_->open = false;
    return was;
  }
  bool SetDtr() override { return true; }
  bool ClearDtr() override { return true; }
  bool IsDsrOn() override { return shared_->dsr; }
  bool SetSpeed(uint32_t speed) override {
    shared_->speed = speed;
    return true;
  }
  uint32_t Speed() const override { return shared_->speed; }
  void Purge() override {}
  bool Write(const uint8_t* data, uint32_t length) override {
    shared_->writes.emplace_back(data, data + length);
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t length, int32_t) override {
    if (shared_->answers.size() < length) {
      shared_->answers.clear();
      if (shared_->stopWhenDry && abort_) abort_->Set();
      return false;
    }
    for (uint32_t i = 0; i < length; ++i) {
      buffer[i] = shared_->answers.front();
      shared_->answers.pop_front();
    }
    return true;
  }

 private:
  Shared* shared_;
  flintmark::StopEvent* abort_ = nullptr;
};

}  // namespace flintmark_test
