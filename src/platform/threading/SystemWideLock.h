#pragma once
// A lock shared by every process of the user: flock on
// "$LOADER_HOME/run/<name>.lock" (0600, links refused), taken by
// non-blocking tries until a time-out. The holder writes its process id
// into the file and clears it before unlocking, so a process id found on
// taking the lock tells that the last holder ended without unlocking
// (abandoned). It excludes other processes, and other opens of the same
// name in this process.

#include <cstdint>
#include <string>

namespace platform {

enum class LockResult { Acquired, Abandoned, TimedOut, Failed };

class SystemWideLock {
 public:
  SystemWideLock() = default;
  ~SystemWideLock();
  SystemWideLock(const SystemWideLock&) = delete;
  SystemWideLock& operator=(const SystemWideLock&) = delete;

  // Creates or opens the file; false (errno set) when it cannot, also for a
  // name that is not one path component.
  bool Open(const std::string& name);
  // timeoutMs 0xFFFFFFFF waits without limit.
  LockResult Acquire(uint32_t timeoutMs);
  // False when not held or the unlock fails (errno set).
  bool Release();
  // Releases when held, then closes.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool IsHeld() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace platform
