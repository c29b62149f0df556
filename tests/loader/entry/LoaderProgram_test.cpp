// Loader as a child process on the simulated handhelds, with the real
// programmers and the console front end.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"
#include "platform/filesystem/ShellFolders.h"
#include <sys/stat.h>

namespace {

// What a child wrote and how it ended. `status` is the exit status, or 1000 plus the signal number
// if a signal killed it: SIGINT, number 2, would give 1002, which can't be mistaken for an exit
// status of 0 to 255. It is -1 until the child has been waited for.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Sets up a simulated handheld with Handheld, then runs a program against it with Run and collects
// its output. Handheld has to come first, because Run releases the device in this process before
// the child starts. Afterwards the tests read the logs, documents and device folder that the child
// left behind.
class LoaderProgramTest : public devsim_test::SimulatorFixture {
 protected:
  // Starts Loader; `input` is written to its standard input (then closed
  // unless `keepInput`). `whenOutput` is called with the output so far
  // until it answers true (for the interrupt).
  Outcome Run(const std::vector<std::string>& arguments, const std::string& input = "",
              const std::function<bool(pid_t, const std::string&)>& watch = nullptr,
              const char* program = LOADER_PROGRAM) {
    // The device goes to the child: this process lets go of it.
    devsim::Simulator::Instance().Unload();
    // In each pair, index 0 is the reading end and index 1 the writing end. The child reads from
    // `in` and writes to the other two.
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
      // The pointers are borrowed from `environ`; nothing changes the environment before the fork,
      // so they stay valid.
      environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The originals are closed once they are duplicated. If the child kept its copy of in[1],
      // its own standard input would never reach the end.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execve(program, argv.data(), environment.data());
      // Reached only if execve fails. 127 is the shell's status for a command that can't be run,
      // and _exit skips the exit handlers and buffered output copied from the test process.
      _exit(127);
    }
    // The parent must drop its copies of the child's ends. With a writing end still open here, the
    // pipes would not report their end and the loop below would run to its deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Written before any output is read, which works because the inputs are a few bytes and fit in
    // the pipe's buffer.
    if (!input.empty()) {
      EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    // Without a watcher the child sees the end of its input after `input`. With one, the pipe
    // stays open so that the child keeps waiting at its prompt until the watcher acts.
    if (!watch) close(in[1]);
    Outcome outcome;
    bool watching = static_cast<bool>(watch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    // Both pipes are read in the same loop, so a child that fills one of them doesn't block while
    // the parent waits on the other. It ends when both are closed or after 180 seconds.
    for (bool outOpen = true, errOpen = true; (outOpen || errOpen) && std::chrono::steady_clock::now() < deadline;) {
      pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
      // A quiet second or an interrupted poll goes back to the loop's condition, which is where
      // the deadline is checked.
      if (poll(fds, 2, 1000) <= 0) continue;
      char buffer[4096];
      for (int i = 0; i < 2; ++i) {
        // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and marks that
        // side as finished. Data left in the pipe is still read first.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
          continue;
        }
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
      }
      // The watcher gets all the output so far, not just the new part, so a text split over two
      // reads is still found.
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
  // Searches below LOADER_HOME at every depth, since logs lie in subfolders named after the
  // device. The rfind from position 0 is a test for the prefix.
  static std::vector<std::string> LogFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("LOADER_HOME")))
      if (entry.path().filename().string().rfind("Loader-(", 0) == 0) files.push_back(entry.path().string());
    return files;
  }
  // Makes an unlocked handheld with a fixed PIN and hardware id, which the tests look for in the
  // output. `change` is applied last, so it can override these values or add a password.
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
  // This run has to come before Handheld: the same empty command line ends with 2 while nothing is
  // attached and with 0 once there is one device.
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
    id.passwordSha1 = "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f";  // "abc"
    id.passwordLeft = 10;
  });
  // "/retainlog" keeps the file, as there would otherwise be no log to search for the password.
  Outcome run = Run({"/USB", "/pin", "0x2A3B4C5D", "/retainlog"}, "abc\n");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Device: "), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("abc"), std::string::npos);
  const auto logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream log(logs[0]);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  // The exit line is among the last things to check for: it shows that the log reaches the
  // program's end, so the search below covers the outcome too.
  EXPECT_NE(text.find("Loader application exit: result = 0"), std::string::npos);
  EXPECT_EQ(text.find("abc"), std::string::npos);
}

TEST_F(LoaderProgramTest, TheInvokingDesktopProgramHandsOverThePassword) {
  Handheld([](devsim::DeviceIdentity& id) {
    id.passwordSha1 = "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f";  // "abc"
    id.passwordLeft = 10;
  });
  // No standard input: only the desktop program can give the password.
  Outcome run = Run({"--password", "abc", "--", LOADER_PROGRAM, "/USB", "/pin", "0x2A3B4C5D", "/retainlog"}, "",
                    nullptr, LOADER_FAKE_DESKTOP);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("PIN 0x2A3B4C5D"), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("abc"), std::string::npos);
  const auto logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream log(logs[0]);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  // These two lines show that the password came by the packet exchange with the desktop program.
  EXPECT_NE(text.find("Creating sc_request_1 packet for Desktop"), std::string::npos) << text;
  EXPECT_NE(text.find("Desktop packet received"), std::string::npos);
  EXPECT_EQ(text.find("abc"), std::string::npos);
}

TEST_F(LoaderProgramTest, AnInterruptWhileWaitingForThePasswordEndsWithOne) {
  Handheld([](devsim::DeviceIdentity& id) {
    id.passwordSha1 = "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f";
    id.passwordLeft = 10;
  });
  bool sent = false;
  Outcome run = Run({"/USB", "/pin", "0x2A3B4C5D"}, "", [&](pid_t child, const std::string& seen) {
    // "assword" matches the prompt with a capital or a small first letter. The signal goes out
    // once, and returning true then stops the watching.
    if (!sent && seen.find("assword") != std::string::npos) {
      kill(child, SIGINT);
      sent = true;
    }
    return sent;
  });
  // Checked first, since a run that failed before the prompt could also end with 1. The status is
  // 1 and not 1002, so the program handled the signal and exited by itself.
  EXPECT_TRUE(sent) << run.out << run.err;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
}

// The device-switch flow with one handheld as both devices: its databases
// and on-board store are backed up, its databases erased by the load and
// restored.
TEST_F(LoaderProgramTest, TheDeviceSwitchGivesTheHandheldItsDatabasesBack) {
  Handheld();
  std::string error;
  ASSERT_TRUE(devsim::WriteDeviceDataSet("handheld", &error)) << error;
  {
    // These modules make the backup possible; the next test leaves them out and is refused. The
    // block ends `state` before the child opens the same device.
    devsim::JavaVmState state("handheld");
    for (const std::vector<uint8_t>& cod : devsim::BuiltInJavaModules()) {
      uint16_t handle = 0;
      ASSERT_TRUE(state.StoreCod(cod, 0, &handle));
    }
  }
  // Each database's records by uid: version, dirty and fields.
  auto listing = [] {
    // Keyed by name and uid, so the order in which the restore writes the records doesn't matter.
    // A record becomes text such as "1 0 2:..." for version 1, dirty 0 and a field of type 2.
    std::map<std::string, std::map<uint32_t, std::string>> databases;
    for (const devsim::SimDatabase& database : devsim::ReadSimDatabases("handheld")) {
      auto& records = databases[database.name];
      for (const devsim::SimRecord& record : database.records) {
        std::string image = std::to_string(record.version) + " " + std::to_string(record.dirty);
        for (const devsim::SimField& field : record.fields)
          image += " " + std::to_string(field.type) + ":" + devsim::FormatFieldValue(field.bytes);
        records[record.uid] = image;
      }
    }
    return databases;
  };
  // Has to be taken before the run, which erases the databases.
  const auto before = listing();
  Outcome run = Run({"/switchdevicemode", "/srcdevice", "usb:0x2A3B4C5D", "/dstdevice", "usb:0x2A3B4C5D"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  char documents[260] = {};
  // Asks for the same personal folder that the child uses. The expected text stops at "(" because
  // the rest of the backup's name isn't fixed here.
  win::SHGetFolderPathA(nullptr, win::CSIDL_PERSONAL | win::CSIDL_FLAG_CREATE, nullptr, 0, documents);
  const std::string kept = std::string("Backup kept in \"") + documents + "/LoaderBackup-(";
  EXPECT_NE(run.out.find(kept), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("overall result 0"), std::string::npos) << run.out;
  // The backup file and the store's archive stay, owner-only; the data
  // came back.
  std::vector<std::string> extensions;
  for (const auto& entry : std::filesystem::directory_iterator(documents)) {
    extensions.push_back(entry.path().extension().string());
    struct stat status {};
    ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
    // The mask removes the file type bits; 0600 is reading and writing for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << entry.path();
  }
  // Directory order is unspecified, so the extensions are sorted. Comparing the whole list also
  // proves that there are exactly two files.
  std::sort(extensions.begin(), extensions.end());
  EXPECT_EQ(extensions, (std::vector<std::string>{".cab", ".vorq"}));
  EXPECT_EQ(listing(), before);
  std::ifstream events(devsim::DeviceFolderPath("handheld") / "events.log");
  const std::string log((std::istreambuf_iterator<char>(events)), {});
  // Equal listings alone would also fit a run that erased nothing; the purge event shows that the
  // data was really removed and restored.
  EXPECT_NE(log.find("purge"), std::string::npos);
}

// Without the modules that make backups possible the handheld is not
// erased: the flow ends before the load.
TEST_F(LoaderProgramTest, TheDeviceSwitchLoadsNothingWhenTheDataCannotBeBackedUp) {
  Handheld();
  std::string error;
  ASSERT_TRUE(devsim::WriteDeviceDataSet("handheld", &error)) << error;
  // The command line is the same as in the test above; only the missing modules make the result
  // differ.
  Outcome run = Run({"/switchdevicemode", "/srcdevice", "usb:0x2A3B4C5D", "/dstdevice", "usb:0x2A3B4C5D"});
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("could not be backed up"), std::string::npos) << run.err;
  std::ifstream events(devsim::DeviceFolderPath("handheld") / "events.log");
  const std::string log((std::istreambuf_iterator<char>(events)), {});
  EXPECT_EQ(log.find("purge"), std::string::npos);
  // The device's contents back up the event log: the address book still has its 12 records.
  for (const devsim::SimDatabase& database : devsim::ReadSimDatabases("handheld")) {
    if (database.name == "Address Book") {
      EXPECT_EQ(database.records.size(), 12u);
    }
  }
}

}  // namespace
