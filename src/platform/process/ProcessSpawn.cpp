/*
 * Starts a program with posix_spawn and then follows the child through a pidfd. Start has
 * SpawnSetup turn the request into file actions and attributes, spawns, and opens the pidfd that
 * every later wait, signal and reap goes through. WaitForEnd only reports that the child has
 * ended; its status stays with the kernel until Reap or the destructor collects it. The reaped_
 * flag makes that collection happen once, so a second Reap returns false without asking the kernel
 * again.
 */
#include "platform/process/ProcessSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace platform {

namespace {

// The spawn's file actions and attributes, destroyed however the start
// ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  // The spawn structures can own allocated memory, so a copy would lead to its being freed twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0, or the error of the first step that failed.
  int Prepare(const ProcessStartRequest& request) {
    int failed = 0;
    if (!request.inheritStandardStreams) {
      failed = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
      if (!failed) failed = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      if (!failed) failed = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child runs the file actions in the order they are added here, so the closes must follow
    // every dup2: with 9 passed as 3, descriptor 9 has to live until it is duplicated. firstClosed
    // ends up one past the highest target. For targets 3 and 6 it is 7: the loop below closes 4
    // and 5, and closefrom takes 7 and up.
    int firstClosed = 3;
    for (const ProcessStartRequest::PassedDescriptor& passed : request.passedDescriptors) {
      if (passed.to < 3 || passed.from < 0) return EINVAL;
      // dup2 onto the same number clears close-on-exec there too.
      if (!failed) failed = posix_spawn_file_actions_adddup2(&actions_, passed.from, passed.to);
      if (passed.to >= firstClosed) firstClosed = passed.to + 1;
    }
    for (int number = 3; number < firstClosed && !failed; ++number) {
      bool passedOn = false;
      for (const ProcessStartRequest::PassedDescriptor& passed : request.passedDescriptors)
        passedOn = passedOn || passed.to == number;
      if (!passedOn) failed = posix_spawn_file_actions_addclose(&actions_, number);
    }
    // The program is executed after the file actions, so a relative program path is looked up from
    // this folder, not from the caller's.
    if (!failed && !request.workingFolder.empty())
      failed = posix_spawn_file_actions_addchdir_np(&actions_, request.workingFolder.c_str());
    if (!failed) failed = posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed);
    // Blocked and ignored signals survive an exec, so without this the child would start with
    // whatever the calling thread blocks or ignores. The two sets take effect only through the
    // matching flags below.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!failed) failed = posix_spawnattr_setsigmask(&attributes_, &none);
    if (!failed) failed = posix_spawnattr_setsigdefault(&attributes_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.newSession) flags |= POSIX_SPAWN_SETSID;
    if (!failed) failed = posix_spawnattr_setflags(&attributes_, flags);
    return failed;
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const ProcessStartRequest& request, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (request.program.empty()) {
    *error = ENOENT;
    return nullptr;
  }
  std::vector<char*> argv;
  // The pointers borrow the request's strings, which must stay unchanged until posix_spawn
  // returns; the cast only satisfies its signature.
  if (request.arguments.empty()) argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if ((*error = setup.Prepare(request)) != 0) return nullptr;
  pid_t pid = 0;
  // posix_spawn returns its error number, whereas pidfd_open below reports through errno.
  if ((*error = posix_spawn(&pid, request.program.c_str(), setup.Actions(), setup.Attributes(), argv.data(),
                            environ)) != 0)
    return nullptr;
  // The child cannot be reaped by anyone but us before this, so the pid
  // still names it.
  const int pidfd = pidfd_open(pid, 0);
  // errno is saved first because kill and waitpid may overwrite it. The blocking waitpid leaves no
  // zombie behind.
  if (pidfd < 0) {
    *error = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

// Reap works through the pidfd, so it has to come before the close. It does not block, and does
// nothing if the status was already collected.
ChildProcess::~ChildProcess() {
  ProcessEnd ignored;
  Reap(false, &ignored);
  close(pidfd_);
}

int ChildProcess::WaitForEnd(int32_t timeoutMs, int wakeDescriptor) const {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so polls interrupted by signals do not stretch the total wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  pollfd watched[2] = {{pidfd_, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
  const nfds_t count = wakeDescriptor >= 0 ? 2 : 1;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a zero timeout. Once
      // the deadline has passed, poll still looks one last time without waiting.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int ready = poll(watched, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return 0;
    // The child's end is tested first and wins when both descriptors are ready.
    if (watched[0].revents != 0) return 1;
    if (count == 2 && watched[1].revents != 0) return 2;
  }
}

bool ChildProcess::Signal(int signal) const { return pidfd_send_signal(pidfd_, signal, nullptr, 0) == 0; }

bool ChildProcess::Kill() const { return Signal(SIGKILL); }

bool ChildProcess::Reap(bool block, ProcessEnd* end) {
  if (reaped_) return false;
  // Zeroed so that si_pid stays 0 when WNOHANG finds the child still running, a case in which
  // waitid also returns 0.
  siginfo_t info{};
  for (;;) {
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | (block ? 0 : WNOHANG)) ==
        0)
      break;
    if (errno == EINTR) continue;
    // ECHILD: the status went elsewhere (SIGCHLD ignored, or someone else
    // reaped it); the child is gone all the same.
    reaped_ = true;
    *end = ProcessEnd{};
    return errno == ECHILD;
  }
  if (info.si_pid == 0) return false;  // still running
  reaped_ = true;
  end->known = true;
  // si_status depends on si_code: exit(3) gives exited = true and code 3, a SIGKILL gives exited =
  // false and code 9.
  end->exited = info.si_code == CLD_EXITED;
  end->code = info.si_status;
  return true;
}

}  // namespace platform
