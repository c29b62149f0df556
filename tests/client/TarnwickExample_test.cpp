// The example host program end to end through copies of itself and of the
// library, with the scripted loader process standing in for Loader: the
// real lookup, start, channel between processes, callbacks, exit and
// release.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/support/SpawnProbeFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 means the program could not be spawned at all.
struct ExampleRun {
  int status = -1;
  std::string output;
};

// Each call overwrites example.in and example.out in the test home, so runs must follow one
// another and the output is read back before returning.
ExampleRun RunExample(const fs::path& program, const std::vector<std::string>& arguments, const std::string& input) {
  const std::string home = client_test::TestHome();
  // The temporary stream closes at the end of this statement, so the input is flushed to disk
  // before the child opens it.
  std::ofstream(home + "/example.in") << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (home + "/example.in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (home + "/example.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not grow or change from here until the
  // spawn.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ExampleRun run;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the child is reaped and its status is
  // valid.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal maps above 128, as in a shell: SIGKILL, signal 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream out(home + "/example.out");
  std::stringstream text;
  text << out.rdbuf();
  run.output = text.str();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TarnwickExample, UpdatesADeviceThroughTheLibrary) {
  const fs::path root = fs::path(client_test::TestHome()) / "layout";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  fs::copy_file(TARNWICK_EXAMPLE, root / "bin" / "tarnwick-example");
  fs::copy_file(TARNWICK_LIBRARY, root / "lib" / "libTarnwick.so");
  fs::copy_file(SCRIPTED_LOADER, root / "bin" / "Loader");

  const ExampleRun run = RunExample(root / "bin" / "tarnwick-example",
                             {"--pin", "0x2A3B4C5D", "--alx", "/fixtures/app.alx", "--password-stdin"}, "secret\n");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> expected = {
      "Task 3: Connecting to the device",
      "Task 5: Reading the device configuration",
      "Progress: task 3, Connecting to the device 1/1",
      "Connected: hardware id 0x04001503, vendor 100, device software 4.5.0.12",
      "Applications added: 1",
      "Task 17: Backing up the device",
      "Task 14: Loading applications",
      "Progress: task 14, Loading applications 1/2",
      "Password of kind 1 requested",
      "Progress: task 14, Loading applications 2/2",
      "Result: The loading operation was successful.",
  };
  EXPECT_EQ(Lines(run.output), expected);

  std::vector<std::string> log = Lines([&] {
    std::ifstream in(client_test::TestHome() + "/scripted-loader.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }());
  ASSERT_FALSE(log.empty());
  // The log's first line must be the pid line: "pid 4711" without its first four characters gives
  // 4711.
  const long pid = std::stol(log.front().substr(4));
  std::set<std::string> shared;
  std::vector<std::string> asked;
  for (const std::string& line : log) {
    // Names go into a set, so one logged twice counts once; what is neither a name nor a pid is a
    // request, kept in order.
    if (line.rfind("shm ", 0) == 0) shared.insert(line.substr(4));
    else if (line.rfind("pid ", 0) != 0) asked.push_back(line);
  }
  // The pin reaches the loader in decimal, 0x2A3B4C5D being 708529245, and the password arrives
  // without the newline that ended it on standard input.
  EXPECT_EQ(asked, (std::vector<std::string>{"connect_device pin 708529245", "add_sources /fixtures/app.alx",
                                             "set_update_options group 0 backup 1", "password secret", "exit"}));
  // The process is gone (reaped by the example's library), and so are the
  // names of both ends of the channel.
  EXPECT_TRUE(client_test::ProcessGone(pid));
  // The minimum count keeps the loop below from passing merely because no names were logged.
  EXPECT_GE(shared.size(), 6u);
  for (const std::string& name : shared) EXPECT_FALSE(fs::exists("/dev/shm/" + name)) << name;
}

TEST(TarnwickExample, ReportsALoaderThatCannotBeReached) {
  const fs::path root = fs::path(client_test::TestHome()) / "no-loader";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  fs::copy_file(TARNWICK_EXAMPLE, root / "bin" / "tarnwick-example");
  fs::copy_file(TARNWICK_LIBRARY, root / "lib" / "libTarnwick.so");
  const ExampleRun run = RunExample(root / "bin" / "tarnwick-example", {"--pin", "5"}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{"Connect failed: -2"});
}

TEST(TarnwickExample, RefusesUnknownOptions) {
  EXPECT_EQ(RunExample(TARNWICK_EXAMPLE, {"--frobnicate"}, "").status, 2);
  // Status 2 also covers a malformed number, as g is no hexadecimal digit, and below it an option
  // whose value is missing.
  EXPECT_EQ(RunExample(TARNWICK_EXAMPLE, {"--pin", "0x1g"}, "").status, 2);
  EXPECT_EQ(RunExample(TARNWICK_EXAMPLE, {"--alx"}, "").status, 2);
}

}  // namespace
