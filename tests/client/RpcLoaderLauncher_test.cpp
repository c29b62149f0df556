// The launcher with the spawn probe standing in for Loader: the command
// line it builds, what the process starts with, where Loader is looked
// for, and how the end of the process is reported.

#include "client/RpcLoaderLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "client/support/SpawnProbeFiles.h"

namespace {

namespace fs = std::filesystem;
using client_test::ProbeReport;
using client_test::SetProbeMode;
using client_test::TestHome;
using client_test::WaitForProbeReport;

// Keeps every reported exit code, not just the last, so that tests can prove an end was reported
// exactly once. Reports may come from another thread than the one that reads them, hence the lock.
class RecordingNotify : public RpcLoaderLauncherNotify {
 public:
  void OnLoaderExited(uint32_t code) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      codes_.push_back(code);
    }
    // Called after the lock is released, so a woken waiter can take it at once.
    changed_.notify_all();
  }
  uint32_t WaitForExit() {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is checked before sleeping, so a report that came earlier is not missed. The
    // code stays in the list, and waiting again returns the same first code.
    changed_.wait(hold, [&] { return !codes_.empty(); });
    return codes_.front();
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard<std::mutex> hold(lock_);
    return codes_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint32_t> codes_;
};

// A library file in a folder of its own under the test's home.
std::string FakeLibrary(const std::string& folder = "lib") {
  // A separate folder gives each layout its own surroundings, which matters because Loader is
  // looked for relative to the library.
  fs::create_directories(TestHome() + "/" + folder);
  const std::string path = TestHome() + "/" + folder + "/libTarnwick.so";
  std::ofstream(path) << "";
  return path;
}

RpcLoaderLauncherSettings ProbeSettings(uint32_t graceMs = 7000) {
  RpcLoaderLauncherSettings settings;
  settings.graceMs = graceMs;
  settings.libraryPath = FakeLibrary();
  settings.program = SPAWN_PROBE;
  return settings;
}

// Drops the program's own name and leaves the arguments; an empty list stays empty.
std::vector<std::string> Tail(const std::vector<std::string>& argv) {
  return std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
}

TEST(RpcLoaderLauncher, CommandLineIsOneElementPerWord) {
  const std::string pid = std::to_string(getpid());
  const std::string cs = "0123abcd";
  const std::vector<std::string> server = {"/rpcservermode", cs, pid, "/waitforrestart", "/deviceconfiguration"};
  // Places optional words before and after the fixed server-mode words, so each row states only
  // what its connection or configuration adds.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), server.begin(), server.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Row {
    LoaderLaunchConnection connection;
    std::vector<uint8_t> configuration;
    std::vector<std::string> expected;
  };
  // A PIN up to 0x1FFFFFFF is written in decimal, as 536870911, and from 0x20000000 on in hex. A
  // nonzero PIN wins over a GUID, and 0 counts as none. Kind 2 adds /USB, kind 1 adds /port with
  // its number, and kind 7 adds nothing. A GUID with spaces, quotes or a leading slash stays one
  // element, as no shell splits it. Configuration bytes go last as lower-case hex, so 0x0A and
  // 0x1B give 0a1b.
  const Row rows[] = {
      {{}, {}, with({})},
      {{2, 0, 0x1FFFFFFF, u""}, {}, with({"/PIN", "536870911", "/USB"})},
      {{0, 0, 0x20000000, u""}, {}, with({"/PIN", "0x20000000"})},
      {{0, 0, 0xFFFFFFFF, u""}, {}, with({"/PIN", "0xFFFFFFFF"})},
      {{0, 0, 5, u"g"}, {}, with({"/PIN", "5"})},
      {{1, 3, 0, u"a b\"c"}, {}, with({"/GUID", "a b\"c", "/port", "3"})},
      {{0, 0, 0, u"/rpcservermode x"}, {}, with({"/GUID", "/rpcservermode x"})},
      {{2, 0, 0, u""}, {}, with({"/USB"})},
      {{7, 9, 0, u""}, {}, with({})},
      {{}, {0x0A, 0x1B}, with({}, {"0a1b"})},
  };
  for (const Row& row : rows) {
    // Without this, WaitForProbeReport could return the previous row's report.
    client_test::ForgetProbeReport();
    SetProbeMode("exit 0");
    RecordingNotify notify;
    RpcLoaderLauncher launcher(&notify, ProbeSettings());
    ASSERT_TRUE(launcher.Launch(row.configuration, cs.c_str(), row.connection));
    const ProbeReport report = WaitForProbeReport();
    EXPECT_EQ(notify.WaitForExit(), 0u);
    ASSERT_FALSE(report.argv.empty());
    EXPECT_EQ(report.argv[0], SPAWN_PROBE);
    EXPECT_EQ(Tail(report.argv), row.expected);
  }
}

TEST(RpcLoaderLauncher, TheProcessStartsDetachedInTheLibrarysFolder) {
  SetProbeMode("exit 0");
  RecordingNotify notify;
  RpcLoaderLauncherSettings settings = ProbeSettings();
  // The library reached through a link: its real folder counts.
  fs::create_directories(TestHome() + "/elsewhere");
  const std::string link = TestHome() + "/elsewhere/libTarnwick.so";
  // If the folder were taken from the path as given, the process would start in elsewhere/ and the
  // check of its working folder would fail.
  fs::create_symlink(settings.libraryPath, link);
  settings.libraryPath = link;
  RpcLoaderLauncher launcher(&notify, settings);
  ASSERT_TRUE(launcher.Launch({}, "cs", {}));
  const ProbeReport report = WaitForProbeReport();
  notify.WaitForExit();

  EXPECT_EQ(report.cwd, fs::canonical(TestHome() + "/lib").string());
  // Just the three standard descriptors, all on /dev/null: nothing else that the test process has
  // open may leak into Loader.
  ASSERT_EQ(report.descriptors.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(report.descriptors[i].first, i);
    EXPECT_EQ(report.descriptors[i].second, "/dev/null");
  }
  // A session id equal to its process id makes the process the leader of a new session, apart from
  // the test's own.
  EXPECT_EQ(report.sid, report.pid);
  EXPECT_NE(report.sid, getsid(0));
  EXPECT_EQ(report.home, TestHome());
}

TEST(RpcLoaderLauncher, NothingStartsWithoutAConnectStringOrAProgram) {
  SetProbeMode("exit 0");
  RecordingNotify notify;
  {
    RpcLoaderLauncher launcher(&notify, ProbeSettings());
    EXPECT_FALSE(launcher.Launch({}, nullptr, {}));
    EXPECT_FALSE(launcher.Launch({}, "", {}));
    EXPECT_FALSE(launcher.HoldsProcess());
  }
  {
    RpcLoaderLauncherSettings settings;
    // The folder has a parent of its own, so neither lib/ nor a bin/ beside it holds a Loader, and
    // the empty program setting forces the lookup.
    settings.libraryPath = FakeLibrary("empty/lib");
    RpcLoaderLauncher launcher(&notify, settings);
    EXPECT_FALSE(launcher.Launch({}, "cs", {}));
  }
  EXPECT_FALSE(client_test::ProbeStarted());
  EXPECT_TRUE(notify.Codes().empty());
}

TEST(RpcLoaderLauncher, LoaderIsLookedForBesideTheLibraryThenInBin) {
  const std::string root = TestHome() + "/layout";
  // Creates the parent folders, then sets the mode with chmod, so that the process's umask does
  // not alter it. The content does not matter, since the files are only looked for and never run.
  auto place = [&](const std::string& relative, mode_t mode) {
    fs::create_directories(fs::path(root + "/" + relative).parent_path());
    std::ofstream(root + "/" + relative) << "#!/bin/true\n";
    chmod((root + "/" + relative).c_str(), mode);
  };
  const std::string library = root + "/lib/libTarnwick.so";
  place("lib/libTarnwick.so", 0644);
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(library), "");
  place("bin/Loader", 0755);
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(library), root + "/bin/Loader");
  place("lib/Loader", 0644);  // not executable: passed over
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(library), root + "/bin/Loader");
  chmod((root + "/lib/Loader").c_str(), 0755);
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(library), root + "/lib/Loader");

  // Only regular files count, and never the current folder.
  fs::remove(root + "/lib/Loader");
  fs::remove(root + "/bin/Loader");
  fs::create_directories(root + "/lib/Loader");
  // The pipe has the executable bits, so it can be turned down only for not being a regular file.
  // The folder in lib/ tests the same rule.
  ASSERT_EQ(mkfifo((root + "/bin/Loader").c_str(), 0755), 0);
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(library), "");
  const fs::path before = fs::current_path();
  place("cwd/Loader", 0755);
  fs::current_path(root + "/cwd");
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(library), "");
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(before);
}

TEST(RpcLoaderLauncher, AProcessThatEndsByItselfIsReportedOnce) {
  struct Row {
    std::string mode;
    uint32_t code;
  };
  // An exit status is reported as it is, and an end by signal as 128 plus its number, so signal 11
  // gives 139.
  for (const Row& row : {Row{"exit 3", 3}, Row{"signal 11", 139}, Row{"exit 255", 255}}) {
    client_test::ForgetProbeReport();
    SetProbeMode(row.mode);
    RecordingNotify notify;
    RpcLoaderLauncher launcher(&notify, ProbeSettings());
    ASSERT_TRUE(launcher.Launch({}, "cs", {}));
    const long pid = WaitForProbeReport().pid;
    EXPECT_EQ(notify.WaitForExit(), row.code) << row.mode;
    // Checked as soon as the report arrives: the launcher must have reaped and let go of the
    // process before it notifies.
    EXPECT_FALSE(launcher.HoldsProcess());
    EXPECT_TRUE(client_test::ProcessGone(pid));  // reaped: no zombie
    launcher.Shutdown();
    EXPECT_EQ(notify.Codes().size(), 1u);
  }
}

// The second Launch is refused while the first process runs. Shutdown waits out the 200 ms, kills,
// and has already reported kKilledExitCode when it returns, as the codes are read with no wait.
TEST(RpcLoaderLauncher, AProcessThatIgnoresTheShutdownIsKilledAfterTheGrace) {
  SetProbeMode("sleep-ignoring-term");
  RecordingNotify notify;
  RpcLoaderLauncher launcher(&notify, ProbeSettings(200));
  ASSERT_TRUE(launcher.Launch({}, "cs", {}));
  const long pid = WaitForProbeReport().pid;
  EXPECT_FALSE(launcher.Launch({}, "cs", {}));  // one process at a time
  launcher.Shutdown();
  EXPECT_EQ(notify.Codes(), std::vector<uint32_t>{RpcLoaderLauncher::kKilledExitCode});
  EXPECT_TRUE(client_test::ProcessGone(pid));
  EXPECT_FALSE(launcher.HoldsProcess());
}

// The process may end by itself just as Shutdown ends it, so only the number of reports is checked
// and not the code. A second Shutdown must neither hang nor report again. The many rounds give
// both orders a chance to occur.
TEST(RpcLoaderLauncher, ShutdownRacingTheWatcherReportsOnce) {
  SetProbeMode("exit 0");
  for (int round = 0; round < 100; ++round) {
    RecordingNotify notify;
    RpcLoaderLauncher launcher(&notify, ProbeSettings());
    ASSERT_TRUE(launcher.Launch({}, "cs", {}));
    launcher.Shutdown();
    launcher.Shutdown();
    ASSERT_EQ(notify.Codes().size(), 1u) << round;
  }
}

// The destructor ends the process without calling the notify object, unlike Shutdown, which
// reports. The inner scope makes the launcher go before the checks, while the notify object is
// still alive.
TEST(RpcLoaderLauncher, ALauncherThatGoesTakesItsProcessWithIt) {
  SetProbeMode("sleep");
  RecordingNotify notify;
  long pid = 0;
  {
    RpcLoaderLauncher launcher(&notify, ProbeSettings());
    ASSERT_TRUE(launcher.Launch({}, "cs", {}));
    pid = WaitForProbeReport().pid;
  }
  EXPECT_TRUE(client_test::ProcessGone(pid));
  EXPECT_TRUE(notify.Codes().empty());
}

}  // namespace
