// Ghost modules: what they answer and how a nameless one finds its name.

#include "device_config/modules/GhostModule.h"

#include <gtest/gtest.h>

#include "device_config/arm/OSNameRegistry.h"
#include "programmers/licensee/LicenseeOSNames.h"
#include "programmers/modules/RadioImageName.h"

namespace {

TEST(GhostModule, AnswersItsSizeAndVersion) {
  int context = 0;
  GhostModule module("net_qor_app", "1.2.3.4", 2, 0xFF, 0x80000103, 4096, &context);
  EXPECT_EQ(module.GetType(), 1);
  EXPECT_FALSE(module.IsOS());
  EXPECT_STREQ(module.GetName(), "net_qor_app");
  EXPECT_EQ(module.GetVersion().Text(), "1.2.3.4");
  // The third constructor argument sets how many version parts are significant, here 2 of the 4,
  // while the text keeps them all.
  EXPECT_EQ(module.GetVersion().SignificantCount(), 2);
  EXPECT_EQ(module.GetAttribute(3), 4096);
  // Kind 1 gives 0 too, although this module has a hardware id; an IntelModule answers that kind
  // with its id.
  for (int kind : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(module.GetAttribute(kind), 0) << kind;
  EXPECT_EQ(module.GetContext(), &context);
  EXPECT_EQ(module.GetHardwareID(), 0x80000103u);

  GhostModule unversioned(nullptr, nullptr, -1, 0, 0, 0, nullptr);
  EXPECT_STREQ(unversioned.GetName(), "");
  EXPECT_TRUE(unversioned.GetVersion().Text().empty());
}

TEST(GhostModule, NamedModulesKeepTheirName) {
  // The id has a registered name, so a lookup that replaced the given name would show. Nothing
  // here removes recorded names, which is why the tests use different ids.
  recordOSNameForHardwareId(0x00000305, "registered.sfi");
  GhostModule module("mine", "1.0", -1, 0, 0x00000305, 0, nullptr);
  module.UpdateName();
  EXPECT_STREQ(module.GetName(), "mine");
}

TEST(GhostModule, ArmAndSerialIdsReadTheOSNameRegistryWithoutAddingToIt) {
  recordOSNameForHardwareId(0x00000405, "os_405.sfi");
  GhostModule arm(nullptr, "4.2", -1, 0, 0x00000405, 0, nullptr);
  arm.UpdateName();
  EXPECT_STREQ(arm.GetName(), "os_405.sfi");

  GhostModule serial(nullptr, "2.1", -1, 0, 0x00000600, 0, nullptr);
  serial.UpdateName();
  EXPECT_STREQ(serial.GetName(), "");
  // Looking a name up must not leave an entry behind, or a later reader would find an empty name
  // for this id.
  EXPECT_FALSE(findOSNameForHardwareId(0x00000600).has_value());
}

}  // namespace

namespace {

// These ids read the licensee table and not the OS name registry. The fallback is the id in
// lowercase hex followed by _os.
TEST(GhostModule, LicenseeIdsTakeTheLicenseeOSName) {
  SetLicenseeOSName(0x8C001003, "licensee.img");
  GhostModule named(nullptr, "1.0", -1, 0, 0x8C001003, 0, nullptr);
  named.UpdateName();
  EXPECT_STREQ(named.GetName(), "licensee.img");
  // No entry: the id's own name, even when the OS registry has one.
  recordOSNameForHardwareId(0x8C001303, "arm-side.sfi");
  GhostModule unnamed(nullptr, "1.0", -1, 0, 0x8C001303, 0, nullptr);
  unnamed.UpdateName();
  EXPECT_STREQ(unnamed.GetName(), "8c001303_os");
}

}  // namespace

namespace {

// A hardware id of 0 sends UpdateName to the radio image name. That name is set globally and not
// reset here, so the empty case has to come before the first SetRadioImageName.
TEST(GhostModule, WithoutAHardwareIdTheRadioImageNameIsTaken) {
  GhostModule before(nullptr, "1.0", -1, 0, 0, 0, nullptr);
  before.UpdateName();
  EXPECT_STREQ(before.GetName(), "");
  SetRadioImageName("radio_4.5.0.12.bin");
  GhostModule radio(nullptr, "4.5.0.12", -1, 0, 0, 0, nullptr);
  radio.UpdateName();
  EXPECT_STREQ(radio.GetName(), "radio_4.5.0.12.bin");
  // Once named it stays so.
  SetRadioImageName("other.bin");
  radio.UpdateName();
  EXPECT_STREQ(radio.GetName(), "radio_4.5.0.12.bin");
}

}  // namespace
