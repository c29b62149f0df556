// loader-devsim makes devices with a radio and sets the radio's faults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"

namespace {

// The command runs through the shell with its output thrown away, so the exit code is all a test
// learns; -1 stands for a command that did not exit normally. Device names such as "modem" are
// relative, so the tool and the test share the working directory.
int Tool(const std::string& arguments) {
  const std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RadioToolTest, PresetWritesTheRadioOfTheGeneration) {
  ASSERT_EQ(Tool("create modem --preset nor-radio --radio-generation 0"), 0);
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  std::string error;
  ASSERT_TRUE(devsim::ReadDeviceFolder("modem", &id, &mode, &error)) << error;
  EXPECT_TRUE(id.modem);
  EXPECT_EQ(id.radioGeneration, 0u);
  devsim::RadioSettings settings;
  ASSERT_TRUE(devsim::ReadRadioSettings("modem", 0, &settings, &error)) << error;
  // The id is optional in the settings, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(settings.hardwareId);
  EXPECT_EQ(*settings.hardwareId, 0x505u);
  auto flash = devsim::OpenRadioFlash("modem", 0, &error);
  ASSERT_TRUE(flash) << error;
  EXPECT_EQ(flash->Geometry().Size(), 0x400000u);
  const std::vector<uint8_t> expected = devsim::SampleBootstrapBlock("KP 2.01");
  std::vector<uint8_t> bootstrap(expected.size());
  ASSERT_TRUE(flash->Read(0, static_cast<uint32_t>(bootstrap.size()), bootstrap.data()));
  EXPECT_EQ(bootstrap, expected);

  EXPECT_EQ(Tool("fault modem add vandrel radio-mute 4"), 0);
  EXPECT_EQ(Tool("fault modem add vandrel radio-refuse-write 1 2"), 0);
  // Generations run from 0 to 2, so 3 is the first one refused, with exit code 1.
  EXPECT_EQ(Tool("create other --radio-generation 3"), 1);
  // The tool added its faults in a process of its own, so this process must register the radio's
  // kinds itself before it reads them back.
  devsim::RegisterRadioFaultKinds();
  std::vector<std::string> skipped;
  EXPECT_EQ(devsim::ReadFaults("modem", &skipped).size(), 2u);
  EXPECT_TRUE(skipped.empty());
}

}  // namespace
