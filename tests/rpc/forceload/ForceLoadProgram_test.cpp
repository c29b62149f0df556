// Loader in server mode as a child process, loading a simulated handheld
// for an invoking program in this process.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devsim/java/JavaCod.h"
#include "rpc/support/ForceLoadInvoker.h"

namespace {

using forceload_test::ForceLoadInvoker;
using forceload_test::PasswordScript;
using Lines = std::vector<std::string>;

const std::string kPin = "0x2A3B4C5D";

std::string Home() { return std::getenv("LOADER_HOME"); }

bool Devsim(const std::string& arguments, const std::string& input = "") {
  const std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " > /dev/null";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) return false;
  if (!input.empty()) std::fputs(input.c_str(), pipe);
  return ::pclose(pipe) == 0;
}

bool Handheld(const std::string& extra = "", const std::string& input = "") {
  return Devsim("create demo --pin " + kPin +
                    " --mode os --core-version 0x0405 --vendor-id 0x64 --hardware-id 0x04001503 " + extra,
                input) &&
         Devsim("java-add demo --built-in");
}

// An application folder with one application the handheld does not have.
std::string Applications() {
  const std::string folder = Home() + "/apps";
  std::filesystem::create_directories(folder);
  devsim::CodSpec cod;
  cod.name = "net_sample_notes";
  cod.version = "1.0.0";
  const std::vector<uint8_t> bytes = devsim::BuildCod(cod);
  std::ofstream(folder + "/net_sample_notes.cod", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(folder + "/notes.alx")
      << "<loader version=\"1.0\"><application id=\"net.sample.notes\"><name>Notes</name><version>1.0.0</version>"
         "<fileset Java=\"1.0\"><files>net_sample_notes.cod</files></fileset></application></loader>";
  return folder;
}

// Runs Loader with "/servermode" and the arguments; its exit status.
int RunLoader(ForceLoadInvoker& invoker, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{LOADER_PROGRAM, "/servermode", invoker.ConnectString()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    ::execv(LOADER_PROGRAM, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::string KeptLog(const std::string& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".log") {
      std::ifstream in(entry.path());
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  return "";
}

// A process that is gone, or a zombie nobody reaped, is no longer running.
bool StillRunning(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'Z';
}

Lines Types(const Lines& lines) {
  Lines types;
  for (const std::string& line : lines) types.push_back(line.substr(0, line.find(' ')));
  return types;
}

// The package database of the simulated handheld's run offers no software
// for it (there is no device description), so the run ends after the
// read with 19; everything up to there is the real engine on the device.
TEST(ForceLoadProgram, ConnectReadAndTheConfigurationOnTheRealEngine) {
  ASSERT_TRUE(Handheld());
  const std::string logs = Home() + "/logs";
  ForceLoadInvoker invoker;
  ASSERT_TRUE(invoker.Start());
  const int status = RunLoader(invoker, {"/USB", "/pin", kPin, "/appdir", Applications(), "/logDirectory", logs});
  ASSERT_TRUE(invoker.WaitFor("loaderresult"));
  const Lines lines = invoker.Lines();
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(status, 0) << all;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front().find("numtasks=4 task0::taskid=3 task1::taskid=5 task2::taskid=6 task3::taskid=7"),
            std::string::npos)
      << all;
  EXPECT_NE(lines.front().find("task0::string=\"Connect to the JVM\""), std::string::npos) << all;
  // The connect's tasks start and end, then the read's tasks come.
  const Lines types = Types(lines);
  const auto second = std::find(types.begin() + 1, types.end(), "taskupdate");
  ASSERT_NE(second, types.end()) << all;
  EXPECT_GT(std::count(types.begin(), second, "loaderprogress"), 0) << all;
  EXPECT_NE(lines[second - types.begin()].find("task0::taskid=12"), std::string::npos) << all;
  EXPECT_EQ(lines.back(),
            "loaderresult error=\"\" result=\"This application is not compatible with your device and cannot be "
            "loaded.\" warning=\"\"");
  const std::string log = KeptLog(logs);
  EXPECT_NE(log.find("Loader server mode operation in effect: retaining log file"), std::string::npos);
  EXPECT_NE(log.find("Connecting to client process. ConnectString: "), std::string::npos);
  EXPECT_NE(log.find("Retaining package source \"" + Home() + "/apps/notes.alx\""), std::string::npos);
  EXPECT_NE(log.find("Unable to locate any device software compatible with the connected device."),
            std::string::npos);
  EXPECT_NE(log.find("server mode operation completed: result = 0"), std::string::npos);
  // The orphan may still be ending its device attempt: it is not waited for.
  pid_t loader = 0;
  std::ifstream(Home() + "/loader.pid") >> loader;
  if (loader > 0) ::kill(loader, SIGKILL);
}

TEST(ForceLoadProgram, APasswordComesFromTheInvokerAndIsNeverLogged) {
  ASSERT_TRUE(Handheld("--password-stdin", "q7secret\n"));
  const std::string logs = Home() + "/logs";
  ForceLoadInvoker invoker({PasswordScript::kPassword, u"q7secret"});
  ASSERT_TRUE(invoker.Start());
  const int status = RunLoader(invoker, {"/USB", "/pin", kPin, "/logDirectory", logs});
  ASSERT_TRUE(invoker.WaitFor("loaderresult"));
  std::string all;
  for (const std::string& line : invoker.Lines()) all += line + "\n";
  EXPECT_EQ(status, 0) << all;
  EXPECT_NE(all.find("passwordrequest attemptsremaining=10 maxattempts=10\n"), std::string::npos) << all;
  // The device opened: its configuration was read.
  EXPECT_NE(all.find("task0::taskid=12"), std::string::npos) << all;
  const std::string log = KeptLog(logs);
  EXPECT_NE(log.find("Password request issued. Attempts remaining: 10"), std::string::npos);
  EXPECT_EQ(log.find("q7secret"), std::string::npos);
  EXPECT_EQ(log.find("Invalid password"), std::string::npos);
}

// The invoking program, Loader's parent, leaves when it is asked for the
// password: Loader notices at once and ends the run.
TEST(ForceLoadProgram, AnInvokerThatLeavesEndsThePasswordWait) {
  ASSERT_TRUE(Handheld("--password-stdin", "q7secret\n"));
  const std::string logs = Home() + "/logs";
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    ForceLoadInvoker invoker;
    if (!invoker.Start()) ::_exit(3);
    std::vector<std::string> all{LOADER_PROGRAM, "/servermode", invoker.ConnectString(), "/USB", "/pin", kPin,
                                 "/logDirectory", logs};
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t loader = ::fork();
    if (loader == 0) {
      // Nothing of the test's own output stays open in the orphan.
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
      }
      ::execv(LOADER_PROGRAM, argv.data());
      ::_exit(127);
    }
    std::ofstream(Home() + "/loader.pid") << loader;
    ::_exit(invoker.WaitFor("passwordrequest") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Loader goes on alone; its kept log tells how the run ended.
  std::string log;
  for (int i = 0; i < 1200 && log.find("Loader application exit") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::filesystem::exists(logs)) log = KeptLog(logs);
  }
  EXPECT_NE(log.find("Error reading password request response. Last error: 6d"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid password"), std::string::npos);
  EXPECT_NE(log.find("server mode operation completed: result = 0"), std::string::npos);
  // The bootrom attempt that followed the refused password is aborted when
  // the engine goes: the orphan ends well before that attempt's two-minute
  // watchdog would end it.
  pid_t loader = 0;
  std::ifstream(Home() + "/loader.pid") >> loader;
  ASSERT_GT(loader, 0);
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = !StillRunning(loader);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended);
  if (!ended) ::kill(loader, SIGKILL);
}

}  // namespace
