// A new user's road: the device made and served by loader-devsim in a
// second process, reached through COM7.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/support/ChainBuilder.h"

namespace {

// `exit` is -1 when the tool could not be started or did not exit normally, so a test expecting 0
// or 1 fails then too.
struct ToolRun {
  int exit;
  std::string output;
};

// Runs through the shell, which splits the arguments at spaces; stderr is merged into the pipe so
// that error texts can be searched in `output` as well.
ToolRun Tool(const std::string& arguments) {
  const std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  std::array<char, 256> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
  // pclose waits for the tool and returns a wait status, not an exit code: exit code 1 arrives as
  // 256 on Linux and WEXITSTATUS turns it back into 1. The -1 for a failed popen does not count as
  // a normal exit.
  const int status = pipe ? pclose(pipe) : -1;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// `loader-devsim serve` in a child process, until destroyed.
class Server {
 public:
  // Returns only after the child has printed its first line or closed its output; the tests open
  // the port right after. That line is kept, newline included, and stays empty if the pipe, the
  // fork or the exec failed.
  explicit Server(const std::string& name) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(LOADER_DEVSIM, LOADER_DEVSIM, "serve", name.c_str(), "--serial", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, which would otherwise run and print twice.
      _exit(127);
    }
    // Without this the parent would hold a write end itself, and fgets would never see the end of
    // the stream from a child that died silently.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[512] = {};
    if (lines && std::fgets(line, sizeof line, lines)) link_ = line;
    if (lines) fclose(lines);
  }
  ~Server() {
    if (pid_ <= 0) return;
    // Waiting after the signal reaps the child and ensures it has gone before a second Server for
    // the same device starts.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& Link() const { return link_; }

 private:
  pid_t pid_ = -1;
  std::string link_;
};

TEST(SerialBootProcessTest, DeviceServedByTheToolKeepsWhatWasWritten) {
  ToolRun made = Tool("create old --preset serial-boot --port 7");
  ASSERT_EQ(made.exit, 0) << made.output;
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  {
    Server server("old");
    ASSERT_NE(server.Link().find("COM7"), std::string::npos) << server.Link();
    flintmark::BootLink link(7, flintmark::kSessionSpeed, nullptr, false);
    ASSERT_TRUE(link.OpenPort());
    ASSERT_TRUE(link.Synchronise(nullptr));
    ASSERT_TRUE(link.WriteMemory(0x3F20000, sizeof data, data, nullptr));
    EXPECT_TRUE(link.Close());
  }
  {
    // A new process has none of the first one's memory, so the bytes read back must have been kept
    // outside it.
    Server server("old");
    flintmark::BootLink link(7, flintmark::kSessionSpeed, nullptr, false);
    ASSERT_TRUE(link.OpenPort());
    ASSERT_TRUE(link.Synchronise(nullptr));
    uint8_t back[16] = {};
    ASSERT_TRUE(link.ReadMemory(0x3F20000, sizeof back, back, nullptr));
    EXPECT_EQ(std::string(back, back + 16), std::string(data, data + 16));
  }
  ToolRun shown = Tool("serial-boot old");
  ASSERT_EQ(shown.exit, 0) << shown.output;
  EXPECT_NE(shown.output.find("flash-type = 0x8892"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("entry 0 = file 0x03F00000-0x03F50000 os 0x03F50000-0x03FF0000"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("marker = -2"), std::string::npos) << shown.output;
}

TEST(SerialBootProcessTest, BadValuesAreRefusedWithTheAllowedOnes) {
  ToolRun bad = Tool("create young --preset serial-boot --flash-type zz");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.output.find("allowed"), std::string::npos) << bad.output;
  ASSERT_EQ(Tool("create old --preset serial-boot").exit, 0);
  for (const char* arguments : {"serial-boot old set nokey 1", "serial-boot old set line-rate -3"}) {
    ToolRun run = Tool(arguments);
    EXPECT_EQ(run.exit, 1) << arguments;
    EXPECT_NE(run.output.find("allowed"), std::string::npos) << run.output;
  }
  ASSERT_EQ(Tool("serial-boot old set knows UvoHrz").exit, 0);
  EXPECT_NE(Tool("serial-boot old").output.find("knows = UvoHrz"), std::string::npos);
}

TEST(SerialBootProcessTest, ListsTheModuleChainAndPlantsTheDeviceBlock) {
  ASSERT_EQ(Tool("create old --preset serial-boot --port 7").exit, 0);
  flintmark_test::ChainModule os;
  os.name = "OS.EXE";
  os.size = 0x10000;
  os.osRamSize = 0x8000;
  os.versionHigh = 0x00020000;
  os.versionLow = 0x000D001F;
  flintmark_test::ChainModule app, gone;
  app.name = "APP.DLL";
  gone.name = "OLD.DLL";
  gone.removed = true;
  flintmark_test::ChainBuilder chain(0x3FF0000, 0x3F00000);
  chain.Group({os}).EmptySector().Group({app, gone});
  devsim::SerialBootSettings settings;
  for (const auto& [address, bytes] : chain.Writes())
    ASSERT_TRUE(devsim::WriteSerialBootMemory("old", settings, address, bytes.data(), static_cast<uint32_t>(bytes.size())));
  ToolRun shown = Tool("serial-boot old");
  ASSERT_EQ(shown.exit, 0) << shown.output;
  // Modules are laid downwards from 0x03FF0000: OS.EXE takes 0x10000, the empty sector the 0x10000
  // below it, then APP.DLL starts at 0x03FD0000 - 0x800 = 0x03FCF800. The removed module keeps its
  // 0x800 bytes and its place in the list.
  EXPECT_NE(shown.output.find("chain 0x03F50000-0x03FF0000\n"
                              "group 1\n"
                              "  OS.EXE base 0x03FE0000 size 0x00010000 version 0x00020000:0x000D001F\n"
                              "group 2\n"
                              "  free sector 0x03FD0000\n"
                              "group 3\n"
                              "  APP.DLL base 0x03FCF800 size 0x00000800 version 0x00010000:0x00000001\n"
                              "  removed OLD.DLL base 0x03FCF000 size 0x00000800 version 0x00010000:0x00000001\n"),
            std::string::npos)
      << shown.output;

  ToolRun planted = Tool("serial-boot old set device-block E387AAF4000000000000000000000000000000003412000000");
  EXPECT_EQ(planted.exit, 1) << planted.output;  // 50 digits
  planted = Tool("serial-boot old set device-block E387AAF40000000000000000000000000000000034120000");
  ASSERT_EQ(planted.exit, 0) << planted.output;
  uint8_t block[24] = {};
  ASSERT_TRUE(devsim::ReadSerialBootMemory("old", settings, 0x03B30000, 24, block));
  EXPECT_EQ(block[0], 0xE3);
  EXPECT_EQ(block[3], 0xF4);
  // Digit pairs are stored in the order typed, so 3412 lands as 0x34 in byte 20 and 0x12 in byte
  // 21.
  EXPECT_EQ(block[20], 0x34);
  EXPECT_EQ(block[21], 0x12);
  EXPECT_EQ(Tool("serial-boot old set compaction silent").exit, 0);
  EXPECT_NE(Tool("serial-boot old").output.find("compaction = silent"), std::string::npos);
}

}  // namespace
