#pragma once
// A console whose output goes into a pipe the test reads back.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/console/Terminal.h"
#include "rpc/console/ConsoleManager.h"

namespace console_test {

class PipeConsole {
 public:
  PipeConsole() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeConsole() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  PipeConsole(const PipeConsole&) = delete;
  PipeConsole& operator=(const PipeConsole&) = delete;

  // A console on the pipe; it has no keyboard.
  std::unique_ptr<console_manager> Open() {
    return std::make_unique<console_manager>(std::make_unique<platform::Terminal>(-1, fds_[1]));
  }
  // What was written since the last call.
  std::string Take() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace console_test
