/*
 * Passes deadlines and pauses on to the real clock, or logs them unscaled under a lock and then
 * waits only a fraction of them.
 */
#include "serial_programmer/port/SerialTiming.h"

#include <chrono>
#include <thread>

namespace flintmark {

int SerialTiming::TransferWait(int64_t deadlineMs) {
  if (deadlineMs < 0) return -1;
  // The wait is an int, so a deadline beyond INT32_MAX ms is cut to that, about 24 days.
  return deadlineMs > INT32_MAX ? INT32_MAX : static_cast<int>(deadlineMs);
}

void SerialTiming::Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SerialTiming& RealSerialTiming() {
  // A plain static: the library can be unloaded, and it holds no state
  // that a late user could miss.
  static SerialTiming timing;
  return timing;
}

int RecordingSerialTiming::TransferWait(int64_t deadlineMs) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    deadlines_.push_back(deadlineMs);
  }
  if (deadlineMs < 0) return -1;
  if (divisor_ <= 0) return 0;
  // With divisor 20 a deadline of 1078 ms waits 53 ms, and one under 20 ms does not wait at all.
  return static_cast<int>(deadlineMs / divisor_);
}

void RecordingSerialTiming::Pause(int ms) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    pauses_.push_back(ms);
  }
  // Sleeps after the lock is released, so Pauses() can be read meanwhile.
  if (divisor_ > 0) SerialTiming::Pause(ms / divisor_);
}

std::vector<int64_t> RecordingSerialTiming::Deadlines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return deadlines_;
}

std::vector<int> RecordingSerialTiming::Pauses() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pauses_;
}

void RecordingSerialTiming::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  deadlines_.clear();
  pauses_.clear();
}

}  // namespace flintmark
