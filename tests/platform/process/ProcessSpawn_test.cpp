// Child processes through their descriptors: what the child starts with
// (read back from /proc while it runs), how its end is reported, waits,
// kills and the single reaping of its status.

#include "platform/process/ProcessSpawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using platform::ChildProcess;
using platform::ProcessEnd;
using platform::ProcessStartRequest;

// Runs a program with a full argument list whose first element doubles as the program path; an
// empty list throws from at(0). A failed start is recorded as a non-fatal failure with its errno
// and null is returned, so each caller that goes on to use the child asserts on it first.
std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments, std::string folder = {},
                                    bool session = false) {
  ProcessStartRequest request;
  // Copied before the move on the next line, which leaves the vector without its strings.
  request.program = arguments.at(0);
  request.arguments = std::move(arguments);
  request.workingFolder = std::move(folder);
  request.newSession = session;
  int error = 0;
  auto child = ChildProcess::Start(request, &error);
  EXPECT_NE(child, nullptr) << "errno " << error;
  return child;
}

// Blocks until the child has ended and takes its status. This works once per child, so a test that
// calls it can't reap that child again.
ProcessEnd EndOf(ChildProcess& child) {
  ProcessEnd end;
  EXPECT_TRUE(child.Reap(true, &end));
  return end;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of a "Name:\t..." line of /proc/<pid>/status.
std::string StatusLine(pid_t pid, const std::string& name) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  // The name must stand at the start of the line and be followed by its colon. For "SigBlk:\t0000"
  // the search for the value begins at index 7, just past the colon, skips the tab and cuts from
  // index 8. A name that isn't found, or a process that is gone, gives an empty string.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return {};
}

// The new program opens and closes files of its own while it starts (its
// locale, say), so the listing is read until it shows what is expected; an
// inherited descriptor would stay for good. Gives the last listing.
std::vector<std::string> DescriptorsOnceSettled(pid_t pid, const std::vector<std::string>& expected) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> descriptors;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    descriptors.clear();
    // With an error code, a folder that can't be opened gives an empty listing instead of an
    // exception, and the loop tries again.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      // A descriptor may be closed between being listed and being looked at. Its link can't be
      // read then, and it is left out.
      std::error_code gone;
      (void)std::filesystem::read_symlink(entry.path(), gone);
      if (!gone) descriptors.push_back(entry.path().filename().string());
    }
    // The folder comes in no fixed order. The names are sorted as text, so "10" comes before "2",
    // and the expected list has to be in that order too.
    std::sort(descriptors.begin(), descriptors.end());
    if (descriptors == expected) break;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < giveUp);
  return descriptors;
}

TEST(ProcessSpawn, ReportsHowTheChildEnded) {
  struct Row {
    std::vector<std::string> arguments;
    bool exited;
    int code;
  };
  // The last shell sends SIGTERM to itself, so its row expects a signal number in the code field,
  // not an exit code. 203 shows that an exit code above 127 isn't mistaken for a signal.
  const Row rows[] = {
      {{"/usr/bin/true"}, true, 0},
      {{"/usr/bin/false"}, true, 1},
      {{"/usr/bin/sh", "-c", "exit 203"}, true, 203},
      {{"/usr/bin/sh", "-c", "kill -TERM $$"}, false, SIGTERM},
  };
  for (const Row& row : rows) {
    auto child = Start(row.arguments);
    ASSERT_NE(child, nullptr);
    // The wait reports the end without collecting the status, which is still there for EndOf to
    // take.
    EXPECT_EQ(child->WaitForEnd(-1), 1);
    const ProcessEnd end = EndOf(*child);
    EXPECT_TRUE(end.known);
    EXPECT_EQ(end.exited, row.exited) << row.arguments.back();
    EXPECT_EQ(end.code, row.code) << row.arguments.back();
  }
}

// Gives the calling process state that would show up in a careless child, starts the child, and
// compares what /proc says about it. The sleeper runs long enough to be inspected and is killed at
// the end.
TEST(ProcessSpawn, TheChildStartsCleanInItsOwnFolderAndSession) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  // What the caller has that the child must not inherit: a descriptor
  // without close-on-exec, a blocked signal and an ignored one.
  const int leaked = open("/dev/zero", O_RDONLY);
  // Below 3 the leaked descriptor would take the number of a standard stream and couldn't be told
  // apart in the child's listing.
  ASSERT_GE(leaked, 3);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {}, oldAction {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &oldAction);
  setenv("PROCESS_SPAWN_TEST_MARK", "passed on", 1);

  auto child = Start({"/usr/bin/sleep", "60"}, folder, true);

  // The caller's own state is put back before the assertion on the child, because a fatal failure
  // returns from the test and would leave the changes to the tests that follow.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGUSR2, &oldAction, nullptr);
  close(leaked);
  unsetenv("PROCESS_SPAWN_TEST_MARK");
  ASSERT_NE(child, nullptr);

  const std::string proc = "/proc/" + std::to_string(child->Pid());
  // The cwd link shows the resolved path, so the expected folder is resolved as well; the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), std::filesystem::canonical(folder));
  EXPECT_EQ(DescriptorsOnceSettled(child->Pid(), {"0", "1", "2"}), (std::vector<std::string>{"0", "1", "2"}));
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + fd), "/dev/null");
  // The leader of a session has a session id equal to its process id.
  EXPECT_EQ(getsid(child->Pid()), child->Pid());
  // The mask is 64 bits in hex, with signal n at bit n-1. Where SIGUSR1 is 10, an inherited block
  // would read 0000000000000200.
  EXPECT_EQ(StatusLine(child->Pid(), "SigBlk"), "0000000000000000");
  // glibc's spawn leaves its own two internal signals (32, 33) ignored
  // across the exec; every ordinary signal has its default.
  const uint64_t ignored = std::stoull(StatusLine(child->Pid(), "SigIgn"), nullptr, 16);
  // Bits 0 to 30 stand for signals 1 to 31. The ignored SIGUSR2 would show here, as 0x800 where
  // its number is 12.
  EXPECT_EQ(ignored & 0x7FFFFFFFu, 0u) << std::hex << ignored;
  // 0x180000000 is bits 31 and 32, the two internal signals; nothing else may be set, the
  // real-time signals included.
  EXPECT_EQ(ignored & ~uint64_t{0x180000000}, 0u) << std::hex << ignored;
  // The parent resumes while the kernel still lays out the new program's
  // environment: wait until it shows.
  std::string environment;
  while ((environment = ReadFile(proc + "/environ")).empty()) std::this_thread::yield();
  // Entries in environ end with a NUL. Searching for it too matches the value to its end, so
  // "passed on" followed by more text would not do.
  EXPECT_NE(environment.find(std::string("PROCESS_SPAWN_TEST_MARK=passed on") + '\0'), std::string::npos);
  EXPECT_NE(environment.find(std::string("LOADER_HOME=") + getenv("LOADER_HOME") + '\0'), std::string::npos);

  EXPECT_TRUE(child->Kill());
  const ProcessEnd end = EndOf(*child);
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.code, SIGKILL);
}

TEST(ProcessSpawn, PassesOnOnlyTheDescriptorsItIsGiven) {
  // Both ends are close-on-exec, so a pipe in the child can come only from the list of passed
  // descriptors.
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  const int stray = open("/dev/zero", O_RDONLY);  // inheritable, at 3 or above
  ASSERT_GE(stray, 3);
  ProcessStartRequest request;
  request.program = "/usr/bin/sleep";
  request.arguments = {"/usr/bin/sleep", "60"};
  request.inheritStandardStreams = true;
  // Each pair is the caller's descriptor and the number it gets in the child, here 5.
  request.passedDescriptors = {{pipe[1], 5}};
  int error = 0;
  auto child = ChildProcess::Start(request, &error);
  close(stray);
  ASSERT_NE(child, nullptr) << error;
  const std::string proc = "/proc/" + std::to_string(child->Pid()) + "/fd/";
  EXPECT_EQ(DescriptorsOnceSettled(child->Pid(), {"0", "1", "2", "5"}),
            (std::vector<std::string>{"0", "1", "2", "5"}));
  // The link text of a pipe carries its inode number, so equal texts mean the same pipe.
  EXPECT_EQ(std::filesystem::read_symlink(proc + "5"), std::filesystem::read_symlink("/proc/self/fd/" +
                                                                                     std::to_string(pipe[1])));
  // With inherited streams the child's output is the caller's, not /dev/null.
  EXPECT_EQ(std::filesystem::read_symlink(proc + "1"), std::filesystem::read_symlink("/proc/self/fd/1"));
  child->Kill();
  EndOf(*child);
  close(pipe[0]);
  close(pipe[1]);

  // Number 2 in the child belongs to a standard stream, which this request still inherits. The
  // start is refused with null and EINVAL.
  request.passedDescriptors = {{pipe[1], 2}};
  EXPECT_EQ(ChildProcess::Start(request, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
}

TEST(ProcessSpawn, WithoutANewSessionTheChildStaysInTheCallers) {
  auto child = Start({"/usr/bin/sleep", "60"});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(getsid(child->Pid()), getsid(0));
  child->Kill();
  EndOf(*child);
}

// The wait answers 0 when time runs out, 1 when the child has ended and 2 when the wake descriptor
// is readable. A timeout of 0 just looks, and -1 waits without limit.
TEST(ProcessSpawn, WaitsEndOnTimeOrOnTheWakeDescriptor) {
  auto child = Start({"/usr/bin/sleep", "60"});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->WaitForEnd(0), 0);
  EXPECT_EQ(child->WaitForEnd(20), 0);
  const int wake = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  // An eventfd with a count of zero isn't readable, so passing it changes nothing yet.
  EXPECT_EQ(child->WaitForEnd(0, wake), 0);
  // An eventfd takes writes of eight bytes, hence the 64-bit type.
  const uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(child->WaitForEnd(-1, wake), 2);
  close(wake);
  ProcessEnd end;
  EXPECT_FALSE(child->Reap(false, &end));  // still running
  EXPECT_TRUE(child->Kill());
  EXPECT_EQ(child->WaitForEnd(-1), 1);
  EXPECT_EQ(child->WaitForEnd(-1), 1);  // the descriptor stays readable
}

TEST(ProcessSpawn, TheStatusIsCollectedOnceAndSignalsStopAfterIt) {
  auto child = Start({"/usr/bin/true"});
  ASSERT_NE(child, nullptr);
  // Kept for the /proc check after the child has been reaped.
  const pid_t pid = child->Pid();
  EndOf(*child);
  ProcessEnd again;
  // Even a blocking second reap returns at once with false. Kill must refuse as well, since the
  // system may give the pid to another process after the reaping.
  EXPECT_FALSE(child->Reap(true, &again));
  EXPECT_FALSE(child->Kill());
  // Reaped: no zombie is left under the pid.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ProcessSpawn, AProgramThatCannotStartGivesItsError) {
  const std::string plainFile = std::string(getenv("LOADER_HOME")) + "/not-a-program";
  std::ofstream(plainFile) << "text";
  struct Row {
    std::string program;
    std::string folder;
    int error;
  };
  // The text file exists but has no execute permission, hence EACCES. In the third row the program
  // is fine and ENOENT comes from the working folder.
  const Row rows[] = {
      {"/nonexistent/program", "", ENOENT},
      {plainFile, "", EACCES},
      {"/usr/bin/true", "/nonexistent/folder", ENOENT},
      {"", "", ENOENT},
  };
  for (const Row& row : rows) {
    // The argument list stays empty here; the expected errors concern the program and the folder.
    ProcessStartRequest request;
    request.program = row.program;
    request.workingFolder = row.folder;
    int error = 0;
    EXPECT_EQ(ChildProcess::Start(request, &error), nullptr) << row.program;
    EXPECT_EQ(error, row.error) << row.program << " " << row.folder;
  }
}

}  // namespace
