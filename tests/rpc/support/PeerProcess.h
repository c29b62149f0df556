#pragma once
// Runs rpc-test-peer as a second process (posix_spawn, argv, no shell) and
// reads the lines it writes. Closing its standard input ends it, so a test
// that dies leaves no peer behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

extern char** environ;

class PeerProcess {
 public:
  explicit PeerProcess(const std::string& connectString) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = RPC_TEST_PEER;
    std::string argument = connectString;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~PeerProcess() {
    if (stdin_ >= 0) close(stdin_);
    Wait();
    if (stdout_ >= 0) close(stdout_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

  // The next line, without its end; empty when the peer wrote nothing for
  // the given time (a failure guard, not a wait the test relies on).
  std::string NextLine(int timeoutMs = 20000) {
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready{stdout_, POLLIN, 0};
      if (poll(&ready, 1, timeoutMs) <= 0) return {};
      char chunk[512];
      ssize_t got = read(stdout_, chunk, sizeof(chunk));
      if (got <= 0) return {};
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffered_;
};

// A peer's line: method, thread id, order.
struct PeerLine {
  std::string method;
  unsigned long thread = 0;
  int order = 0;
  static PeerLine Parse(const std::string& line) {
    PeerLine parsed;
    char name[64] = {};
    if (std::sscanf(line.c_str(), "%63s %lu %d", name, &parsed.thread, &parsed.order) == 3) parsed.method = name;
    return parsed;
  }
};
