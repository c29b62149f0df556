// Loader as a child process on the simulated handhelds, with the real
// programmers and the console front end.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devsim/DeviceSimTestSupport.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

class LoaderProgramTest : public devsim_test::SimulatorFixture {
 protected:
  // Starts Loader; `input` is written to its standard input (then closed
  // unless `keepInput`). `whenOutput` is called with the output so far
  // until it answers true (for the interrupt).
  Outcome Run(const std::vector<std::string>& arguments, const std::string& input = "",
              const std::function<bool(pid_t, const std::string&)>& watch = nullptr) {
    // The device goes to the child: this process lets go of it.
    devsim::Simulator::Instance().Unload();
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    // No display for the child: the console front end, on a desktop too.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view variable(*entry);
      if (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=") ||
          variable.starts_with("QT_QPA_PLATFORM="))
        continue;
      environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(LOADER_PROGRAM)};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execve(LOADER_PROGRAM, argv.data(), environment.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty()) {
      EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    if (!watch) close(in[1]);
    Outcome outcome;
    bool watching = static_cast<bool>(watch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (bool outOpen = true, errOpen = true; (outOpen || errOpen) && std::chrono::steady_clock::now() < deadline;) {
      pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
      if (poll(fds, 2, 1000) <= 0) continue;
      char buffer[4096];
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
          continue;
        }
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
      }
      if (watching && watch(child, outcome.out + outcome.err)) watching = false;
    }
    if (watch) close(in[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    close(out[0]);
    close(err[0]);
    return outcome;
  }
  static std::vector<std::string> LogFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("LOADER_HOME")))
      if (entry.path().filename().string().rfind("Loader-(", 0) == 0) files.push_back(entry.path().string());
    return files;
  }
  void Handheld(const std::function<void(devsim::DeviceIdentity&)>& change = nullptr) {
    Make("handheld", 0x2A3B4C5D, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
      id.hardwareId = 0x04001503;
      id.vendorId = 0x64;
      id.coreAppVersion = 0x0405;
      if (change) change(id);
    });
  }
};

TEST_F(LoaderProgramTest, ConnectsTheNamedHandheldAndLeavesNoLog) {
  Handheld();
  Outcome run = Run({"/USB", "/pin", "0x2A3B4C5D"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Task 3"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Device: family 2, hardware id 0x04001503"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("PIN 0x2A3B4C5D"), std::string::npos) << run.out;
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(LoaderProgramTest, TheOnlyAttachedHandheldIsUsedAndNoneEndsWithTwo) {
  Outcome none = Run({});
  EXPECT_EQ(none.status, 2) << none.out << none.err;
  EXPECT_FALSE(none.err.empty());
  Handheld();
  Outcome only = Run({});
  EXPECT_EQ(only.status, 0) << only.out << only.err;
  EXPECT_NE(only.out.find("PIN 0x2A3B4C5D"), std::string::npos) << only.out;
}

TEST_F(LoaderProgramTest, APasswordFromInputIsNeverShownOrLogged) {
  Handheld([](devsim::DeviceIdentity& id) {
    id.passwordSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";  // "abc"
    id.passwordLeft = 10;
  });
  Outcome run = Run({"/USB", "/pin", "0x2A3B4C5D", "/retainlog"}, "abc\n");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Device: "), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("abc"), std::string::npos);
  const auto logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream log(logs[0]);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Loader application exit: result = 0"), std::string::npos);
  EXPECT_EQ(text.find("abc"), std::string::npos);
}

TEST_F(LoaderProgramTest, AnInterruptWhileWaitingForThePasswordEndsWithOne) {
  Handheld([](devsim::DeviceIdentity& id) {
    id.passwordSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    id.passwordLeft = 10;
  });
  bool sent = false;
  Outcome run = Run({"/USB", "/pin", "0x2A3B4C5D"}, "", [&](pid_t child, const std::string& seen) {
    if (!sent && seen.find("assword") != std::string::npos) {
      kill(child, SIGINT);
      sent = true;
    }
    return sent;
  });
  EXPECT_TRUE(sent) << run.out << run.err;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
}

}  // namespace
