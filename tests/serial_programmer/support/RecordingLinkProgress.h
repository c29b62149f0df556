/*
 * Turns each progress report into a short text such as "bytes 512" and keeps the texts in arrival
 * order, with a mutex so that a test can read them while another thread reports.
 */
#pragma once
// Records what the boot link reports, in order.

#include <mutex>
#include <string>
#include <vector>

#include "serial_programmer/link/LinkProgress.h"

namespace flintmark_test {

class RecordingLinkProgress : public flintmark::LinkProgress {
 public:
  void OnBytesDone(uint32_t bytes) override { Add("bytes " + std::to_string(bytes)); }
  void OnLinkLost() override { Add("lost"); }
  void OnLinkBack() override { Add("back"); }
  void OnDeviceGone() override { Add("gone"); }
  std::vector<std::string> Events() const {
    // Returns a copy made under the lock, so later reports don't disturb the caller's list.
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex lock_;
  std::vector<std::string> events_;
};

}  // namespace flintmark_test
