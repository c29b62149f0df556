#pragma once
// Takes the place of the USB enumeration lock for its lifetime and records
// every call as "Lock(ms)" or "Unlock(ms)".

#include <mutex>
#include <string>
#include <vector>

#include "programmers/UsbEnumLockSeam.h"

class UsbEnumLockRecorder : public UsbEnumLockSeam {
 public:
  UsbEnumLockRecorder() : installed_(*this) {}

  void Lock(uint32_t maximumWaitMs) override { Record("Lock(" + std::to_string(maximumWaitMs) + ")"); }
  void Unlock(uint32_t delayMs) override { Record("Unlock(" + std::to_string(delayMs) + ")"); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  ScopedUsbEnumLockSeam installed_;
};
