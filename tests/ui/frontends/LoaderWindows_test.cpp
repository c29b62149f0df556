// Loader as a child process with a display (Qt's offscreen platform): the
// forced-load wizard and the version check on a simulated handheld, from
// the command line to the exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/devsim/DeviceSimTestSupport.h"

namespace {

class LoaderWindowsTest : public devsim_test::SimulatorFixture {
 protected:
  // The exit status; the child is ended after a generous bound.
  // `program` may be a program that starts Loader itself.
  int Run(const std::vector<std::string>& arguments, const char* program = LOADER_PROGRAM) {
    // The device goes to the child: this process lets go of it.
    devsim::Simulator::Instance().Unload();
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string display = "QT_QPA_PLATFORM=offscreen";
    std::vector<char*> environment{const_cast<char*>(display.c_str())};
    for (char** entry = environ; *entry; ++entry)
      if (std::string_view(*entry).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.push_back(*entry);
    environment.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // A group of its own: the bound ends a Loader that a wrapper started too.
      setpgid(0, 0);
      execve(program, argv.data(), environment.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  static std::string KeptLog() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("LOADER_HOME")))
      if (entry.path().filename().string().rfind("Loader-(", 0) == 0) {
        std::ifstream in(entry.path());
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    return {};
  }
};

TEST_F(LoaderWindowsTest, AForcedLoadRunsTheWizardToItsAutomaticClose) {
  Make("handheld", 0x2A3B4C5D, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
    id.hardwareId = 0x04001503;
    id.vendorId = 0x64;
    id.coreAppVersion = 0x0405;
  });
  EXPECT_EQ(Run({"/forceload", "/USB", "/pin", "0x2A3B4C5D", "/autoclosedelay", "0"}), 0);
  const std::string log = KeptLog();
  EXPECT_NE(log.find("Front end: the wizard's windows (QT_QPA_PLATFORM is \"offscreen\")"), std::string::npos) << log;
  EXPECT_NE(log.find("System is up to date: No changes required"), std::string::npos);
  EXPECT_NE(log.find("Immediate automatic close of wizard"), std::string::npos);
  EXPECT_NE(log.find("Forceload UI completed: result = 0"), std::string::npos);
}

TEST_F(LoaderWindowsTest, TheVersionCheckGetsTheDevicePasswordFromTheInvokingDesktopProgram) {
  Make("handheld", 0x2A3B4C5D, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
    id.hardwareId = 0x04001503;
    id.vendorId = 0x64;
    id.coreAppVersion = 0x0405;
    id.passwordSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";  // "abc"
    id.passwordLeft = 10;
  });
  const std::string home = std::getenv("LOADER_HOME");
  std::filesystem::create_directories(home + "/history");
  std::filesystem::create_directories(home + "/apps");
  // Nobody types into the dialog's password prompt: only the desktop
  // program can give the password. The check then finds nothing to update.
  EXPECT_EQ(Run({"--password", "abc", "--", LOADER_PROGRAM, "/vercheck", "/USB", "/pin", "0x2A3B4C5D", "/historydir",
                 home + "/history", "/appdir", home + "/apps", "/retainlog"},
                LOADER_FAKE_DESKTOP),
            65);
  const std::string log = KeptLog();
  EXPECT_NE(log.find("Front end: the wizard's windows"), std::string::npos) << log;
  EXPECT_NE(log.find("Creating sc_request_1 packet for Desktop"), std::string::npos) << log;
  EXPECT_NE(log.find("Desktop packet received"), std::string::npos);
  EXPECT_NE(log.find("Version checking UI completed; result = 0"), std::string::npos);
  EXPECT_EQ(log.find("abc"), std::string::npos);
  // The configuration read from the device is in the history folder.
  EXPECT_FALSE(std::filesystem::is_empty(home + "/history"));
}

}  // namespace
