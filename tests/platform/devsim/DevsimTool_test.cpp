#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"

namespace {

struct ToolRun {
  int exit;
  std::string output;
};

// Runs the tool with the test's LOADER_HOME; the input goes to its
// standard input.
ToolRun Tool(const std::string& arguments, const std::string& input = "") {
  std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " 2>/dev/null";
  std::string inputFile;
  if (!input.empty()) {
    inputFile = (devsim::DevicesFolder().parent_path() / "stdin.txt").string();
    FILE* f = std::fopen(inputFile.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    command += " < " + inputFile;
  }
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  std::array<char, 256> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DevsimTool : public devsim_test::SimulatorFixture {};

TEST_F(DevsimTool, RoundTripOfEveryCommand) {
  ToolRun made = Tool("create alpha --pin 0x2A3B4C5D --mode bootrom --password-stdin --attempts 5", "p\xC3\xA4ss\n");
  ASSERT_EQ(made.exit, 0) << made.output;
  EXPECT_EQ(Tool("create alpha").exit, 2);  // taken
  ToolRun list = Tool("list");
  EXPECT_NE(list.output.find("alpha pin 0x2A3B4C5D mode bootrom"), std::string::npos) << list.output;
  ToolRun shown = Tool("show alpha");
  EXPECT_NE(shown.output.find("password = set"), std::string::npos);
  EXPECT_EQ(shown.output.find("8b31f408"), std::string::npos);
  ASSERT_EQ(Tool("fault alpha add QOR_DFTP drop 2 3").exit, 0);
  EXPECT_EQ(Tool("fault alpha add QOR_DFTP melt").exit, 1);
  EXPECT_EQ(Tool("fault alpha list").output, "QOR_DFTP drop 2 3\n");

  // Another process holds it: the tool may not change it.
  auto device = devsim::Simulator::Instance().FindByName("alpha");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Bootrom);
  EXPECT_TRUE(device->Faults().Find("QOR_DFTP", devsim::kFaultDrop));
  EXPECT_EQ(device->Identity().passwordMaximum, 5u);
  EXPECT_EQ(Tool("reset alpha").exit, 3);
  EXPECT_EQ(Tool("remove alpha").exit, 3);
  EXPECT_NE(Tool("list").output.find("(held)"), std::string::npos);
  device.reset();
  devsim::Simulator::Instance().Unload();

  ASSERT_EQ(Tool("reset alpha").exit, 0);
  EXPECT_EQ(Tool("fault alpha list").output, "");
  EXPECT_NE(Tool("show alpha").output.find("mode = os"), std::string::npos);
  ASSERT_EQ(Tool("remove alpha").exit, 0);
  EXPECT_FALSE(std::filesystem::exists(devsim::DeviceFolderPath("alpha")));
  EXPECT_EQ(Tool("show alpha").exit, 2);
}

TEST_F(DevsimTool, BadNamesMakeNothing) {
  for (const char* name : {"''", "../x", "a/b", "'a b'", "."}) {
    EXPECT_EQ(Tool(std::string("create ") + name).exit, 1) << name;
  }
  EXPECT_EQ(Tool("create").exit, 1);
  EXPECT_EQ(Tool("show ../x").exit, 1);
  EXPECT_TRUE(devsim::ListDeviceNames().empty());
  EXPECT_FALSE(std::filesystem::exists(devsim::DevicesFolder().parent_path() / "x"));
}

TEST_F(DevsimTool, NoIdentityHoldsThePasswordText) {
  ASSERT_EQ(Tool("create beta --password-stdin", "Secret-Word\n").exit, 0);
  std::string identity;
  ASSERT_TRUE(devsim::ReadWholeFile(devsim::DeviceFolderPath("beta") / "identity", &identity));
  EXPECT_EQ(identity.find("Secret-Word"), std::string::npos);
  EXPECT_NE(identity.find("password_sha1 = "), std::string::npos);
  auto mode = std::filesystem::status(devsim::DeviceFolderPath("beta")).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace

TEST_F(DevsimTool, StorageShowsAndSetsTheDftpKeys) {
  ASSERT_EQ(Tool("create demo --pin 0x2A3B4C5D --mode os").exit, 0);
  struct Case {
    const char* arguments;
    int exit;
  };
  for (const Case& c : {Case{"storage demo set encrypted 1", 0}, Case{"storage demo set rem yes", 0},
                        Case{"storage demo set mount-after never", 0},
                        Case{"storage demo set refuse GET /store/b 403 3", 0}, Case{"storage demo set encrypted 2", 1},
                        Case{"storage demo set color blue", 1}, Case{"storage demo set prune", 1},
                        Case{"storage nodevice", 2}}) {
    EXPECT_EQ(Tool(c.arguments).exit, c.exit) << c.arguments;
  }
  ToolRun shown = Tool("storage demo");
  ASSERT_EQ(shown.exit, 0);
  for (const char* line : {"root /store: total 536870912, used 0, largest file 0, supportms 0, USB off\n",
                           "encrypted 1\n", "rem yes\n", "mount-after never\n", "refuse GET /store/b 403 3 1\n"}) {
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << shown.output;
  }
  devsim::DftpConfig config = devsim::ReadDftpConfig("demo");
  EXPECT_TRUE(config.rem);
  EXPECT_EQ(config.mountAfter, devsim::kMountNever);
  ASSERT_EQ(config.refusals.size(), 1u);
  EXPECT_EQ(config.refusals[0].path, "/store/b");
}
