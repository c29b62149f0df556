// Loader itself with "/newui": its exports, the stand-in host's session on
// a simulated handheld through them, and the fall-through without a host.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The pin is kept as text because it goes into command lines and an environment variable. The
// argument string shows the same value in decimal, 708529245.
const std::string kPin = "0x2A3B4C5D";

// LOADER_HOME must be set before these tests run, since a std::string cannot be made from the null
// pointer getenv gives for a missing variable.
std::string Home() { return std::getenv("LOADER_HOME"); }

// The result is true only if the shell could run the command and it exited with 0. Standard output
// is dropped, while error output still reaches the test's log.
bool Devsim(const std::string& arguments) {
  const std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " > /dev/null";
  return std::system(command.c_str()) == 0;
}

bool Handheld() {
  // The order matters: java-add works on the device "demo" that create makes, and && skips it when
  // create fails.
  return Devsim("create demo --pin " + kPin +
                " --mode os --core-version 0x0405 --vendor-id 0x64 --hardware-id 0x04001503") &&
         Devsim("java-add demo --built-in");
}

// Runs Loader with the arguments and these variables set; its exit status.
int RunLoader(const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& env) {
  // All strings are in place before any pointer is taken. Adding to this vector after the loop
  // below could move them and leave argv pointing at freed memory.
  std::vector<std::string> all{LOADER_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // A host folder inherited from the test's own environment would change the outcome, so it is
    // cleared first. The caller's variables are set afterwards and can name a folder again.
    unsetenv("LOADER_LIBRARY_PATH");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    ::execv(LOADER_PROGRAM, argv.data());
    ::_exit(127);
  }
  // A normal end gives the exit status, with 127 if execv failed. An end by signal gives 1000 plus
  // its number, so signal 11 becomes 1011 and cannot be taken for an exit status. If the wait
  // itself fails the result is -1.
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A file that does not exist gives an empty list, so callers check the size before they use an
// index.
Lines ReadLines(const std::string& path) {
  Lines lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns the text of the first .log file met anywhere below the folder. The directory walk has no
// fixed order, so each test uses a log folder of its own. A missing folder or no log gives an
// empty string.
std::string KeptLog(const std::string& folder) {
  if (!std::filesystem::exists(folder)) return "";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".log") {
      std::ifstream in(entry.path());
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  return "";
}

// A line that is not there gives lines.size(), which is why the callers compare the index with the
// size before relying on it.
size_t IndexOf(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(HtmlProgram, LoaderExportsTheNineFactoriesAndNothingOfItsOwnBesides) {
  const std::set<std::string> factories = {
      "CreateLoaderRpcClient",
      "CreateLoaderRpcClientEx",
      "CreateLoaderRpcConnectionSpec",
      "CreateLoaderRpcDeviceBackupOptions",
      "CreateLoaderRpcDevicePartitionOptions",
      "CreateLoaderRpcDeviceProvisionOptions",
      "CreateLoaderRpcDeviceSaveOptions",
      "CreateLoaderRpcUpdateSummaryOptions",
      "CreateLoaderRpcVersionCheckOptions"};
  // nm lists the dynamic symbols the program defines itself; the ones it merely imports are left
  // out by --defined-only.
  FILE* pipe = ::popen(("nm -D --defined-only " + std::string(LOADER_PROGRAM)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The name is what follows the last space, as in "0000000000001234 T CreateLoaderRpcClient".
    // Without a space find_last_of gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    exported.insert(text.substr(text.find_last_of(' ') + 1));
  }
  // pclose gives the exit status of nm. A failed run is reported here and not as a puzzling
  // difference between the two sets.
  ASSERT_EQ(::pclose(pipe), 0);
#ifdef LOADER_SANITIZED_PROGRAM
  // The sanitizer runtime exports its own interface: none of the program's
  // other names may be among it.
  for (const std::string& name : factories) EXPECT_EQ(exported.count(name), 1u) << name;
  // An exact match is impossible with the sanitizer's names mixed in, so an extra name fails only
  // if it contains "Loader" or "CTRPC".
  for (const std::string& name : exported)
    if (!factories.count(name))
      EXPECT_TRUE(name.find("Loader") == std::string::npos && name.find("CTRPC") == std::string::npos) << name;
#else
  EXPECT_EQ(exported, factories);
#endif
}

TEST(HtmlProgram, TheHostsSessionDrivesTheHandheldThroughLoadersExports) {
  ASSERT_TRUE(Handheld());
  const std::string journal = Home() + "/session-journal.txt";
  const std::string logs = Home() + "/html-logs";
  const int status = RunLoader({"/newui", "/USB", "/pin", kPin, "/logDirectory", logs, "/retainlog"},
                               {{"LOADER_LIBRARY_PATH", VELCREST_HOST_DIR},
                                {"VELCREST_TEST_JOURNAL", journal},
                                {"VELCREST_TEST_SESSION", "demo"},
                                {"VELCREST_TEST_PIN", kPin}});
  // RunLoader has waited for the child to end, so the journal is complete when it is read.
  const Lines lines = ReadLines(journal);
  // The whole journal goes into the failure messages, since one missing line says little without
  // those around it.
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(status, 0) << all;
  const std::string program = std::filesystem::canonical(LOADER_PROGRAM).string();
  // The checks below read up to index 13, so at least 14 lines are needed. ASSERT ends the test
  // here and keeps those reads in range.
  ASSERT_GE(lines.size(), 14u) << all;
  // The entry's look for the host loaded and freed it once.
  EXPECT_EQ(lines[0], "unload");
  EXPECT_EQ(lines[1], "create");
  EXPECT_EQ(lines[2], "string 0 " + program);
  EXPECT_EQ(lines[3], "string 1 " + program);
  // 0x2A3B4C5D is 708529245 in decimal. This is the value that /USB with /pin must put into the
  // argument string.
  EXPECT_EQ(lines[12], "string 6 USB:\"708529245\"WEVON:\"0\"INVOKER:\"0\"");
  EXPECT_EQ(lines[13], "start");

  // These three lines mark stages of the session. The journal is in order of time, so comparing
  // their positions shows what came before what.
  const size_t connected = IndexOf(lines, "call ConnectDeviceEx 0 hardware 0x04001503");
  const size_t second = IndexOf(lines, "second client in place");
  const size_t exited = IndexOf(lines, "call Exit 0");
  ASSERT_LT(connected, lines.size()) << all;
  ASSERT_LT(second, lines.size()) << all;
  ASSERT_LT(exited, lines.size()) << all;
  // The connect's tasks came on the application's thread, its progress on
  // the engine's while the call waited.
  bool tasks = false, progress = false;
  // Only the lines before the connect's answer are searched, so a callback that came after the
  // call returned does not count.
  for (size_t i = 0; i < connected; ++i) {
    tasks = tasks || lines[i] == "cb h1 UpdateTasks 1 3 5 6 7 thread=app during=ConnectDeviceEx";
    progress = progress || (lines[i].rfind("cb h1 UpdateProgress ", 0) == 0 &&
                            lines[i].find("thread=other during=ConnectDeviceEx") != std::string::npos);
  }
  EXPECT_TRUE(tasks) << all;
  EXPECT_TRUE(progress) << all;
  // The line must begin with the call's name and end with " summary", which is 8 characters long.
  // The size test keeps size() - 8 from wrapping on a short line.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("call GetUpdateSummary ", 0) == 0 &&
                                                                  line.size() > 8 &&
                                                                  line.compare(line.size() - 8, 8, " summary") == 0; }),
            lines.end())
      << all;
  // After the first client went, the second one got every callback.
  bool secondGot = false;
  // From the handover on no line may belong to h1, the first client, and at least one UpdateTasks
  // must have reached h2.
  for (size_t i = second; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].rfind("cb h1 ", 0), 0u) << lines[i];
    secondGot = secondGot || lines[i].rfind("cb h2 UpdateTasks 1 ", 0) == 0;
  }
  EXPECT_TRUE(secondGot) << all;
  EXPECT_LT(second, IndexOf(lines, "call ConnectDevice 0"));
  // Exit waited for nothing; the application ended, its parameters went,
  // then the library.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"end", "release", "unload"}));
  const std::string log = KeptLog(logs);
  // These texts can be read afterwards because /retainlog was given and /logDirectory put the log
  // in a folder known to the test.
  EXPECT_NE(log.find("Retaining log file by user request"), std::string::npos);
  EXPECT_NE(log.find("Loader application exit: result = 0"), std::string::npos);
}

TEST(HtmlProgram, WithoutAHostNewUiRunsTheNextFrontEnd) {
  ASSERT_TRUE(Devsim("list"));  // registers the device managers
  const std::string journal = Home() + "/fallthrough-journal.txt";
  const std::string logs = Home() + "/fallthrough-logs";
  // A copy of the host in the current folder is no host.
  const std::string here = Home() + "/fallthrough-here";
  // Creating a folder that exists is no error, and the copy overwrites, so a second run in the
  // same home works as well.
  std::filesystem::create_directories(here);
  std::filesystem::copy_file(std::string(VELCREST_HOST_DIR) + "/libvelcrest.so", here + "/libvelcrest.so",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path before = std::filesystem::current_path();
  // The child inherits the current folder, so it is changed before RunLoader. It belongs to the
  // whole process and is put back straight after, before any check.
  std::filesystem::current_path(here);
  // RunLoader clears LOADER_LIBRARY_PATH and this call does not set it, so the copy in the current
  // folder is the one the test offers. The exit status is not looked at: the journal and the log
  // decide.
  RunLoader({"/newui", "/logDirectory", logs, "/retainlog"}, {{"VELCREST_TEST_JOURNAL", journal}});
  std::filesystem::current_path(before);
  // The variable named a journal, so a host that had been loaded would have written at least its
  // "unload" line there.
  EXPECT_FALSE(std::filesystem::exists(journal));
  const std::string log = KeptLog(logs);
  EXPECT_NE(log.find("Invoking interactive wizard UI"), std::string::npos) << log;
}

}  // namespace
