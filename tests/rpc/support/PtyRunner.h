#pragma once
// Pseudo-terminals for console tests: a pair held by the test itself, and a
// runner that starts a program on one as its controlling terminal, types
// keys into it and reads what it shows.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pty_test {

// Reads from `fd` into `screen` until `until` holds, the other end closes
// or `seconds` pass; whether `until` held.
inline bool ReadScreen(int fd, std::string& screen, const std::function<bool(const std::string&)>& until,
                       int seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!(until && until(screen))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return until && until(screen);
    screen.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Both ends in this process; output bytes pass unchanged (no "\n" to
// "\r\n").
class PtyPair {
 public:
  PtyPair() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
    termios settings{};
    if (slave >= 0 && ::tcgetattr(slave, &settings) == 0) {
      settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(slave, TCSANOW, &settings);
    }
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  void Type(const std::string& keys) const {
    if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
  }
  bool WaitFor(const std::string& text, int seconds = 120) {
    return ReadScreen(master, screen, [&](const std::string& seen) { return seen.find(text) != std::string::npos; },
                      seconds);
  }

  int master = -1;
  int slave = -1;
  std::string screen;
};

// A program on a terminal of its own (its controlling terminal).
class PtyRunner {
 public:
  PtyRunner() = default;
  ~PtyRunner() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyRunner(const PtyRunner&) = delete;
  PtyRunner& operator=(const PtyRunner&) = delete;

  // False when it cannot start.
  bool Start(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (child_ < 0) return false;
    if (child_ == 0) {
      // Standard output goes elsewhere, so that the screen shows only what
      // the program writes to its terminal.
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, 1);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return true;
  }
  void Type(const std::string& keys) const {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
  }
  bool WaitFor(const std::string& text, int seconds = 180) {
    return ReadScreen(master_, screen, [&](const std::string& seen) { return seen.find(text) != std::string::npos; },
                      seconds);
  }
  // Reads the screen until the program ends; its exit status, or 1000 and
  // the signal when a signal ended it.
  int Wait(int seconds = 180) {
    ReadScreen(master_, screen, nullptr, seconds);
    int status = 0;
    if (::waitpid(child_, &status, 0) != child_) return -1;
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  std::string screen;

 private:
  pid_t child_ = -1;
  int master_ = -1;
};

}  // namespace pty_test
