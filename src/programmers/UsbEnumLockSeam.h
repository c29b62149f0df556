#pragma once
// Where the programmers take and give back the USB enumeration lock around
// steps that make a device enumerate again. By default it is the process's
// USBEnumManager; tests put a recorder in its place.

#include <cstdint>

class UsbEnumLockSeam {
 public:
  virtual ~UsbEnumLockSeam() = default;
  // Returns once the lock was taken or the wait ran out.
  virtual void Lock(uint32_t maximumWaitMs) = 0;
  // Returns at once; the lock goes back after the delay.
  virtual void Unlock(uint32_t delayMs) = 0;
};

// The seam in use: the one installed, else the USBEnumManager forwarder
// (which makes the manager when the engine has not made it yet).
UsbEnumLockSeam& ProgrammerUsbEnumLock();

// Puts `seam` in place for its lifetime and the one before back after it.
class ScopedUsbEnumLockSeam {
 public:
  explicit ScopedUsbEnumLockSeam(UsbEnumLockSeam& seam);
  ~ScopedUsbEnumLockSeam();
  ScopedUsbEnumLockSeam(const ScopedUsbEnumLockSeam&) = delete;
  ScopedUsbEnumLockSeam& operator=(const ScopedUsbEnumLockSeam&) = delete;

 private:
  UsbEnumLockSeam* previous_;
};
