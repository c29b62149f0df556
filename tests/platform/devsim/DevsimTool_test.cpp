#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"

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

namespace {

TEST_F(DevsimTool, DatabasesAsANewUserFillsThem) {
  ASSERT_EQ(Tool("create demo --pin 0x2A3B4C5D --mode os").exit, 0);
  ASSERT_EQ(Tool("db demo add \"Address Book\"").exit, 0);
  ASSERT_EQ(Tool("db demo add \"Options\" --read-only").exit, 0);
  const std::string contacts = (devsim::DevicesFolder().parent_path() / "contacts.txt").string();
  FILE* f = std::fopen(contacts.c_str(), "w");
  std::fputs("record uid=0x101 version=1 1:\"Jane Doe\" 2:\"555 0100\"\nrecord uid=0x102 version=1 1:\"Li Wei\"\n", f);
  std::fclose(f);
  ASSERT_EQ(Tool("db demo import " + contacts + " \"Address Book\"").exit, 0);
  EXPECT_EQ(Tool("db demo list").output, "1 2 0 Address Book\n2 0 1 Options\n");
  EXPECT_EQ(Tool("db demo show \"Address Book\"").output,
            "name = Address Book\nversion = 0\nreserved = 0\nflags = 0\n"
            "record handle=1 uid=0x101 version=1 dirty=0 codepage=0 state=0 1:\"Jane Doe\" 2:\"555 0100\"\n"
            "record handle=2 uid=0x102 version=1 dirty=0 codepage=0 state=0 1:\"Li Wei\"\n");
  EXPECT_NE(Tool("show demo").output.find("databases = 2\n"), std::string::npos);
  EXPECT_EQ(Tool("db demo show Nope").exit, 2);
  EXPECT_EQ(Tool("db demo add").exit, 1);
  ASSERT_TRUE(devsim::Simulator::Instance().FindByName("demo"));
  EXPECT_EQ(Tool("db demo add Tasks").exit, 3);
}

}  // namespace
