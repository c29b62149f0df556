/*
 * Uses the eventfd counter as a flag: nonzero means set, and IsSet() looks at it with a zero-time
 * poll that leaves it untouched.
 */
#include "serial_programmer/port/StopEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace flintmark {

StopEvent::StopEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) close(fd_);
}

void StopEvent::Set() {
  if (fd_ < 0 || IsSet()) return;
  uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

void StopEvent::Reset() {
  if (fd_ < 0) return;
  // One read zeroes the counter; on an unset event it fails at once instead of blocking.
  uint64_t value = 0;
  (void)!read(fd_, &value, sizeof value);
}

bool StopEvent::IsSet() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace flintmark
