/*
 * Locks between processes with flock on a file in the loader's run folder, whose contents tell how
 * the last holder left. A holder writes its pid after locking and empties the file before
 * unlocking, so text found by the next Acquire means the lock was left without a completed
 * Release. Open comes first; Close releases a lock still held.
 */
#include "platform/threading/SystemWideLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/core/LoaderHome.h"

namespace platform {

SystemWideLock::~SystemWideLock() { Close(); }

bool SystemWideLock::Open(const std::string& name) {
  Close();
  // The name becomes a single file name, so anything that could lead to another folder is refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    errno = EINVAL;
    return false;
  }
  std::filesystem::path path;
  try {
    path = LoaderHomeFolder("run") / (name + ".lock");
  } catch (const std::exception&) {
    errno = EACCES;
    return false;
  }
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

LockResult SystemWideLock::Acquire(uint32_t timeoutMs) {
  if (fd_ < 0) return LockResult::Failed;
  // Repeated calls are not counted: one Release frees the lock.
  if (held_) return LockResult::Acquired;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return LockResult::Failed;
    // Tested after the attempt, so a time-out of 0 still tries once.
    if (timeoutMs != 0xFFFFFFFFu && std::chrono::steady_clock::now() >= deadline) return LockResult::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  held_ = true;
  char left[32] = {};
  ssize_t n = ::pread(fd_, left, sizeof left - 1, 0);
  bool abandoned = n > 0;
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock is held all the same; only the abandonment mark is lost.
  }
  return abandoned ? LockResult::Abandoned : LockResult::Acquired;
}

bool SystemWideLock::Release() {
  if (fd_ < 0 || !held_) return false;
  // Emptied while still locked; afterwards it could erase the next holder's pid.
  if (::ftruncate(fd_, 0) != 0) {
    // Unlocked all the same; the next holder sees it abandoned.
  }
  held_ = false;
  return ::flock(fd_, LOCK_UN) == 0;
}

void SystemWideLock::Close() {
  if (held_) Release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
