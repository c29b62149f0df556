// The serial programmer on the deliverable itself, against an older serial
// device made and served by loader-devsim in a second process: connect,
// the device's division, a load of an OS image and two modules, the
// modules read back after a reconnection, and the erase of the file area.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/modules/IntelModule.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/serialboot/SerialBootSettings.h"
#include "programmers/serial/IntelProgrammer.h"
#include "serial_programmer/support/OsImageBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlashBase = 0x3F00000;  // 0x8892: 1 MiB
// Five sectors of 64 KiB, 0x50000 bytes from kFlashBase up to 0x3F50000.
constexpr uint32_t kFileArea = 5 * 0x10000;

// Runs a program to its end (bounded), with its output.
int RunProgram(const std::string& program, const std::string& arguments, std::string* output = nullptr) {
  // The shell splits the arguments, standard error joins the output, and timeout ends a program
  // that hangs, which then shows as exit status 124.
  const std::string command = "timeout 300 " + program + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 256> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe))
    if (output) *output += buffer.data();
  // The output is read to its end first, because closing the pipe early could break a program that
  // is still writing. A failed popen gives -1, as does an end by signal.
  const int status = pipe ? pclose(pipe) : -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Tool(const std::string& arguments, std::string* output = nullptr) { return RunProgram(LOADER_DEVSIM, arguments, output); }

// `loader-devsim serve <name> --serial` in a child process, until stopped.
class Server {
 public:
  explicit Server(const std::string& name) {
    int out[2];
    // On failure the link stays empty, so the test's check for COM7 reports it.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(LOADER_DEVSIM, LOADER_DEVSIM, "serve", name.c_str(), "--serial", static_cast<char*>(nullptr));
      // Reached when execl fails. _exit keeps the forked copy of the test from running the
      // parent's exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    // The parent has to drop its own write end, or fgets would wait forever on a child that ended
    // without writing a line.
    close(out[1]);
    // The first line names the port once it is served.
    FILE* lines = fdopen(out[0], "r");
    char line[512] = {};
    if (lines && std::fgets(line, sizeof line, lines)) link_ = line;
    if (lines) fclose(lines);
  }
  ~Server() { Stop(); }
  // Waits for the child to be gone, so the device's memory can be read afterwards. Resetting pid_
  // makes a second call, such as the destructor's, do nothing.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  const std::string& Link() const { return link_; }

 private:
  pid_t pid_ = -1;
  std::string link_;
};

std::string Parts(const ModuleVersion& v) {
  return std::to_string(v.Part(0)) + "." + std::to_string(v.Part(1)) + "." + std::to_string(v.Part(2)) + "." +
         std::to_string(v.Part(3));
}

// The start value comes back when GetParameter writes nothing; it equals none of the expected
// values, so a missing parameter fails the comparison.
uint32_t Parameter(const DeviceConfig& config, int id) {
  uint32_t value = 0xDEADBEEF;
  config.GetParameter(id, &value);
  return value;
}

// Gives each test a newly created device "old" on port 7 and a folder of its own process, which
// TearDown removes.
class SerialProgrammerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LOADER_LIBRARY_PATH", FLINTMARK_LIBRARY_DIR, 1);
    ASSERT_TRUE(RegisterProgramStrings());
    folder_ = fs::temp_directory_path() / ("serial-end-to-end-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::string output;
    // Port 7 has to agree with the port in Connect, the COM7 looked for in the server's line and
    // the "/port 7" of the console test.
    ASSERT_EQ(Tool("create old --preset serial-boot --port 7", &output), 0) << output;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (folder_ / name).string();
    flintmark_test::WriteFileBytes(path, bytes);
    return path;
  }
  // Returns the first nonzero result; 0 means that the connection and the reading of the
  // configuration both succeeded.
  int Connect(IntelProgrammer& programmer) {
    ConnectParams params;
    params.kind = ConnectParams::kSerial;
    params.port = 7;
    const int connected = programmer.Connect(params, 60);
    return connected != 0 ? connected : programmer.ReadConfiguration();
  }

  fs::path folder_;
};

TEST_F(SerialProgrammerEndToEndTest, LoadsReadsBackAndErasesAServedDevice) {
  // Data in the file area, for the erase to clear.
  devsim::SerialBootSettings settings;
  const std::vector<uint8_t> data(256, 0x5A);
  // Lands at 0x3F10000, the second of the five file sectors, and is written before the server
  // starts.
  ASSERT_TRUE(devsim::WriteSerialBootMemory("old", settings, kFlashBase + 0x10000, data.data(), 256));

  flintmark_test::OsImageBuilder osBuilder;
  // One sector below 0x3FF0000; both exports lie inside the image.
  osBuilder.base = 0x3FE0000;
  osBuilder.exports = {{"QorAlloc", 0x3FE0100}, {"QorCatastrophicAPIFailure", 0x3FE0104}};
  osBuilder.withHardwareRecord = true;
  osBuilder.furtherIds[0] = 0x01010200;
  const std::string osPath = Write("os.bin", osBuilder.Build());
  std::vector<std::string> modulePaths;
  for (const char* name : {"ALPHA.DLL", "BETA.DLL"}) {
    flintmark_test::PeModuleBuilder module;
    module.name = name;
    // The one import names a function that the OS image above exports.
    module.imports = {{"OS.EXE", {{"QorAlloc", 0}}}};
    module.withVersionResource = true;
    // The last version part is the first letter of the name, 65 for ALPHA.DLL and 66 for BETA.DLL,
    // so a mix-up of the two modules shows when they are read back.
    module.fileVersion[3] = static_cast<uint16_t>(name[0]);
    modulePaths.push_back(Write(name, module.Build()));
  }

  Server server("old");
  ASSERT_NE(server.Link().find("COM7"), std::string::npos) << server.Link();
  IntelProgrammer programmer;
  ASSERT_EQ(programmer.Initialize(), 0);

  // The host's description of the OS image file, from the library.
  auto os = std::make_shared<IntelModule>(osPath.c_str());
  ASSERT_TRUE(os->IsValid());
  EXPECT_TRUE(os->IsOS());
  EXPECT_STREQ(os->GetName(), "OS.EXE");
  EXPECT_EQ(Parts(os->GetVersion()), "2.0.13.31");
  EXPECT_EQ(static_cast<uint32_t>(os->GetAttribute(3)), 0x10000u);
  EXPECT_EQ(static_cast<uint32_t>(os->GetAttribute(1)), 0x01010100u);

  ASSERT_EQ(Connect(programmer), 0);
  DeviceConfig device;
  ASSERT_EQ(programmer.GetDeviceConfig(device), 0);
  // The ten application and five file sectors make up the 15; 1024 KiB of flash is 16 sectors of
  // 64 KiB, so one stays outside this count. The 16380 thunk bytes are 16 KiB less one four-byte
  // word.
  EXPECT_EQ(Parameter(device, DeviceConfig::kTotalSectors), 15u);
  EXPECT_EQ(Parameter(device, DeviceConfig::kAppSectors), 10u);
  EXPECT_EQ(Parameter(device, DeviceConfig::kFileSysSectors), 5u);
  EXPECT_EQ(Parameter(device, DeviceConfig::kThunkBytes), 16380u);
  EXPECT_EQ(Parameter(device, DeviceConfig::kThunkSectors), 0u);
  EXPECT_EQ(Parameter(device, DeviceConfig::kFlashSizeKB), 1024u);
  EXPECT_EQ(device.GetOSModule(), nullptr);
  EXPECT_TRUE(device.GetModules().empty());

  // The target takes over the division just read from the device, so the load adds an OS and
  // modules without asking for other sector counts.
  DeviceConfig target;
  for (int id : {DeviceConfig::kAppSectors, DeviceConfig::kFileSysSectors, DeviceConfig::kThunkSectors,
                 DeviceConfig::kThunkBytes, DeviceConfig::kTotalSectors, DeviceConfig::kReserved1K,
                 DeviceConfig::kReserved4K})
    target.SetParameter(id, Parameter(device, id));
  target.SetOSModule(os);
  for (const std::string& path : modulePaths) {
    auto module = std::make_shared<IntelModule>(path.c_str());
    ASSERT_TRUE(module->IsValid()) << path;
    target.AddModule(module);
  }
  ASSERT_EQ(programmer.Load(target, false, false, nullptr, nullptr), 0) << programmer.lastError;
  EXPECT_EQ(programmer.Disconnect(), 0);

  // Connects afresh so that the following checks rest on what the device reports, not on the
  // target that was handed to Load.
  ASSERT_EQ(Connect(programmer), 0);
  DeviceConfig loaded;
  ASSERT_EQ(programmer.GetDeviceConfig(loaded), 0);
  ASSERT_NE(loaded.GetOSModule(), nullptr);
  EXPECT_STREQ(loaded.GetOSModule()->GetName(), "OS.EXE");
  EXPECT_EQ(Parts(loaded.GetOSModule()->GetVersion()), "2.0.13.31");
  std::vector<std::string> modules;
  for (const DeviceConfig::ModulePtr& m : loaded.GetModules())
    modules.push_back(std::string(m->GetName()) + " " + Parts(m->GetVersion()));
  // The order is part of the check: the modules come back in the order in which they were added.
  EXPECT_EQ(modules, (std::vector<std::string>{"ALPHA.DLL 1.2.3.65", "BETA.DLL 1.2.3.66"}));

  EXPECT_EQ(programmer.EraseDevice(true, false), 0) << programmer.lastError;
  EXPECT_EQ(programmer.Disconnect(), 0);
  // The server has to end before the memory is read, so that the comparison sees its final state.
  server.Stop();
  std::vector<uint8_t> area(kFileArea);
  ASSERT_TRUE(devsim::ReadSerialBootMemory("old", settings, kFlashBase, kFileArea, area.data()));
  // Erased flash reads as 0xFF; the 0x5A bytes planted at the start have to be gone too.
  EXPECT_EQ(area, std::vector<uint8_t>(kFileArea, 0xFF));
  // The modules stay.
  std::vector<uint8_t> top(4);
  // Read as a little-endian word this is 0xFFFFFFF8. Erased flash would give 0xFFFFFFFF, so the
  // value shows that the erase left this sector alone.
  ASSERT_TRUE(devsim::ReadSerialBootMemory("old", settings, 0x3FF6000, 4, top.data()));
  EXPECT_EQ(top, (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}));
}

// A new user's road: the device served, the program's console mode
// reaches it through the serial programmer.
TEST_F(SerialProgrammerEndToEndTest, TheConsoleConnectsToAServedDevice) {
  // No load comes before this, so the console meets a device without an OS or modules; the
  // hardware id it prints equals the one the OS image gave in the test above.
  Server server("old");
  ASSERT_NE(server.Link().find("COM7"), std::string::npos) << server.Link();
  std::string output;
  EXPECT_EQ(RunProgram(LOADER_PROGRAM, "/port 7", &output), 0) << output;
  EXPECT_NE(output.find("family 1, hardware id 0x01010100"), std::string::npos) << output;
}

}  // namespace
