#pragma once
// Starting a program as a child process and following it to its end, on
// the kernel's process descriptors: the child is named by a pidfd from
// the moment it starts, so a wait, a kill or the reaping of its status can
// never reach another process that later got the same pid.
//
// The start takes an argument vector (no shell, no quoting). Descriptors
// 0-2 of the child read and write /dev/null (or stay the caller's when
// asked) and no other descriptor is passed on but those the request
// names; its signal mask is empty and every signal has its default
// disposition; it gets the caller's environment.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct ProcessStartRequest {
  // The program's path, run as given (never searched for).
  std::string program;
  // The whole argument vector; argv[0] comes first. An empty vector gives
  // the program path alone.
  std::vector<std::string> arguments;
  // The child's working folder; empty keeps the caller's.
  std::string workingFolder;
  // The child leads a new session of its own (no controlling terminal,
  // outside the caller's process group).
  bool newSession = false;
  // The child keeps the caller's standard input, output and error.
  bool inheritStandardStreams = false;
  // Descriptors handed on: the caller's `from` becomes the child's `to`
  // (3 or above).
  struct PassedDescriptor {
    int from;
    int to;
  };
  std::vector<PassedDescriptor> passedDescriptors;
};

// How a child ended.
struct ProcessEnd {
  bool known = false;   // false: the status was reaped elsewhere
  bool exited = false;  // a normal end: `code` is the status byte
  int code = 0;         // the status byte, or the signal that ended it
};

class ChildProcess {
 public:
  // The child, or null with an errno value in *error: a start the system
  // refused, or a child whose descriptor could not be opened (it is then
  // killed and reaped).
  static std::unique_ptr<ChildProcess> Start(const ProcessStartRequest& request, int* error);

  // Closes the descriptor; a child still running is left to run, one that
  // has ended is reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  int Descriptor() const { return pidfd_; }

  // Waits until the child ends: 1 when it has ended, 0 when the time passed
  // first (a negative time waits without limit), 2 when `wakeDescriptor`
  // (if not -1) became readable first, -1 when the wait failed.
  int WaitForEnd(int32_t timeoutMs, int wakeDescriptor = -1) const;

  // Sends a signal to this child only; false once it has been reaped.
  bool Signal(int signal) const;
  bool Kill() const;

  // Collects the child's status once; with `block` it waits for the end.
  // False when the child still runs (without `block`) or was collected
  // before.
  bool Reap(bool block, ProcessEnd* end);

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

  pid_t pid_;
  int pidfd_;
  bool reaped_ = false;
};

}  // namespace platform
