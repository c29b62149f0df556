/*
 * Checks the device configuration object through its public calls: numbered parameters, the family
 * derived from the hardware id, the module list, copying, version matching and the text dump.
 * Modules come from MakeModule and are held by shared pointers, so the tests watch use counts and
 * TestModule::alive to see who still owns them. The dump tests put a LogCapture in place before
 * calling Dump, since it records just what is logged during its own lifetime. It works on the
 * process-wide logger, so two captures must not overlap.
 */
#include "device_config/DeviceConfig.h"

#include <gtest/gtest.h>

#include "device_config/LogCapture.h"
#include "device_config/TestModule.h"
#include "foundation/system/VersionValues.h"

namespace {

// Valid ids run from 0 to 18. A failed read still writes the output, setting it to 0, which is why
// value starts at 77: a read that left it alone would show up.
TEST(DeviceConfigTest, ParametersAreRangeCheckedAndNamed) {
  DeviceConfig config;
  uint32_t value = 77;
  EXPECT_FALSE(config.SetParameter(19, 5));
  EXPECT_FALSE(config.SetParameter(-1, 5));
  EXPECT_FALSE(config.GetParameter(-1, &value));
  EXPECT_EQ(value, 0u);
  // Seeded again because the previous read cleared it. This time the id is valid but was never
  // set, and the read must fail and clear in the same way.
  value = 77;
  EXPECT_FALSE(config.GetParameter(DeviceConfig::kPIN, &value));
  EXPECT_EQ(value, 0u);

  // Written by name and read back as 18, which pins kNANDDevice to the highest valid id.
  EXPECT_TRUE(config.SetParameter(DeviceConfig::kNANDDevice, 9));
  EXPECT_TRUE(config.GetParameter(18, &value));
  EXPECT_EQ(value, 9u);

  // Name lookup ignores case but needs the whole name, so the prefix "Hardware" gives -1, as a
  // null name does.
  EXPECT_EQ(DeviceConfig::GetParameterId("hardwareid"), 1);
  EXPECT_EQ(DeviceConfig::GetParameterId("UsableFlashSizeBytes"), 17);
  EXPECT_EQ(DeviceConfig::GetParameterId("Hardware"), -1);
  EXPECT_EQ(DeviceConfig::GetParameterId(nullptr), -1);
  EXPECT_STREQ(DeviceConfig::GetParameterName(7), "NetworkFrequencies");
  EXPECT_EQ(DeviceConfig::GetParameterName(19), nullptr);
  for (int id = 0; id < DeviceConfig::kParameterCount; ++id)
    EXPECT_EQ(DeviceConfig::GetParameterId(DeviceConfig::GetParameterName(id)), id);

  // Reset forgets the parameters and puts the flags at their defaults: no backup restore, secure,
  // services present.
  config.Reset();
  EXPECT_FALSE(config.GetParameter(18, &value));
  EXPECT_FALSE(config.IsBackupRestoreEnabled());
  EXPECT_TRUE(config.IsSecure());
  EXPECT_TRUE(config.AreServicesPresent());
}

TEST(DeviceConfigTest, FamilyFollowsTheHardwareIdBytes) {
  // The neighbouring rows matter. 0x1300 and 0x04001300 both give 3, so the top byte does not
  // change that result, while 0x0B00 gives 1 and 0x0B08 gives 2, so there the low byte decides.
  const struct {
    uint32_t id;
    int family;
  } cases[] = {{0, 0},      {0x0A03, 3}, {0x1000, 3}, {0x1300, 3}, {0x04001300, 3}, {0x0103, 2},
               {0x0200, 1}, {0x0B00, 1}, {0x0B08, 2}, {0x0001, 2}};
  for (const auto& c : cases) EXPECT_EQ(getDeviceFamilyFromHardwareID(c.id), c.family) << std::hex << c.id;

  DeviceConfig config;
  EXPECT_EQ(config.GetDeviceFamily(), 0);
  EXPECT_FALSE(config.HardwareIdLowByteIs8());
  config.SetParameter(DeviceConfig::kHardwareID, 0x0508);
  EXPECT_EQ(config.GetDeviceFamily(), 2);
  EXPECT_TRUE(config.HardwareIdLowByteIs8());
  EXPECT_EQ(config.GetJVMLevel(), 0u);
  config.SetParameter(DeviceConfig::kJVMLevel, 3);
  EXPECT_EQ(config.GetJVMLevel(), 3u);
}

TEST(DeviceConfigTest, ModulesAreUniqueByNameWithoutCase) {
  DeviceConfig config;
  auto first = MakeModule(DeviceModule::kJava, "App");
  auto twin = MakeModule(DeviceModule::kJava, "aPP");
  EXPECT_TRUE(config.AddModule(first));
  EXPECT_FALSE(config.AddModule(twin));
  EXPECT_FALSE(config.AddModule(nullptr));
  EXPECT_EQ(twin.use_count(), 1);  // refused: not taken

  auto radio1 = MakeModule(DeviceModule::kVandrel, "radio1");
  auto radio2 = MakeModule(DeviceModule::kVandrel, "radio2");
  EXPECT_EQ(config.GetVandrelModule(), nullptr);
  config.AddModule(radio1);
  config.AddModule(radio2);
  config.AddModule(MakeModule(DeviceModule::kJava, "lib"));
  // The radio module added last wins, even though a Java module was added after it. Once radio2 is
  // removed, the answer falls back to radio1.
  EXPECT_EQ(config.GetVandrelModule(), radio2.get());

  // Four are left, in the order they were added: App, radio1, radio2 and lib. The refused twin and
  // the null left no gap.
  ASSERT_EQ(config.GetModules().size(), 4u);
  EXPECT_EQ(config.GetModules()[0], first);
  EXPECT_EQ(config.GetModules()[2], radio2);

  EXPECT_TRUE(config.RemoveModule(radio2.get()));
  // The local radio2 pointer keeps the object alive, so the second call passes a valid address
  // that is simply no longer in the list.
  EXPECT_FALSE(config.RemoveModule(radio2.get()));
  EXPECT_EQ(config.GetVandrelModule(), radio1.get());
  config.FreeOwnedModules();
  EXPECT_TRUE(config.GetModules().empty());
}

TEST(DeviceConfigTest, CopySharesModulesAndOutlivesTheSourceReset) {
  // The live count is static and shared by the whole process, so the test compares with a starting
  // value and not with zero.
  const int before = TestModule::alive;
  DeviceConfig copy;
  {
    DeviceConfig source;
    source.AddModule(MakeModule(DeviceModule::kGhost, "ghost_a", "1.0"));
    source.AddModule(MakeModule(DeviceModule::kGhost, "ghost_b", "2.0"));
    source.SetOSModule(MakeModule(DeviceModule::kGhost, "os", "4.5", true));
    source.SetParameter(DeviceConfig::kPIN, 0x2A);
    source.SetServicesPresent(false);
    source.SetLanguageCodes({0x0409});
    copy = source;
    EXPECT_EQ(copy.GetModules(), source.GetModules());
    EXPECT_EQ(copy.GetOSModule(), source.GetOSModule());
    source.Reset();
    EXPECT_TRUE(source.GetModules().empty());
    EXPECT_EQ(source.GetOSModule(), nullptr);
  }
  ASSERT_EQ(copy.GetModules().size(), 2u);
  EXPECT_STREQ(copy.GetModules()[0]->GetName(), "ghost_a");
  EXPECT_STREQ(copy.GetModules()[1]->GetName(), "ghost_b");
  EXPECT_STREQ(copy.GetOSModule()->GetName(), "os");
  uint32_t pin = 0;
  EXPECT_TRUE(copy.GetParameter(DeviceConfig::kPIN, &pin));
  EXPECT_EQ(pin, 0x2Au);
  EXPECT_FALSE(copy.AreServicesPresent());
  EXPECT_EQ(copy.GetLanguageCodeCount(), 1);

  DeviceConfig second(copy);
  copy.Reset();
  EXPECT_EQ(second.GetModules().size(), 2u);
  second.Reset();
  EXPECT_EQ(TestModule::alive, before);
}

TEST(DeviceConfigTest, CoreOSVersionDecidesAppsVersionMatch) {
  auto packed = [](const char* text) { return ParseVersion(text); };
  DeviceConfig config;
  config.SetServicesPresent(false);
  // Without a core OS module every version matches.
  EXPECT_TRUE(config.MatchesAppsVersion(packed("9.0.0.0")));
  EXPECT_FALSE(config.IsCoreOSAtLeast5());

  config.AddModule(MakeModule(DeviceModule::kJava, "NET_QOR_OS", "4.5.0.100"));
  EXPECT_TRUE(config.MatchesAppsVersion(packed("4.5.0.200")));
  EXPECT_TRUE(config.MatchesAppsVersion(packed("4.6.0.0")));
  EXPECT_FALSE(config.MatchesAppsVersion(packed("5.0.0.10")));
  EXPECT_FALSE(config.IsCoreOSAtLeast5());
  config.SetServicesPresent(true);
  EXPECT_TRUE(config.MatchesAppsVersion(packed("5.0.0.10")));

  DeviceConfig newer;
  newer.SetServicesPresent(false);
  newer.AddModule(MakeModule(DeviceModule::kJava, "net_qor_os", "5.2.0.1"));
  EXPECT_TRUE(newer.MatchesAppsVersion(packed("5.1.0.0")));
  EXPECT_TRUE(newer.MatchesAppsVersion(packed("5.2.0.9")));
  EXPECT_FALSE(newer.MatchesAppsVersion(packed("6.0.0.0")));
  EXPECT_TRUE(newer.IsCoreOSAtLeast5());
  EXPECT_EQ(newer.GetCoreOSVersion().Text(), "5.2.0.1");

  std::string osText = "unchanged", coreText = "unchanged";
  // There is no OS module, so the first text is left as the caller had it, while the core OS text
  // is filled in.
  newer.GetOSVersionTexts(&osText, &coreText);
  EXPECT_EQ(osText, "unchanged");
  EXPECT_EQ(coreText, "5.2.0.1");
  EXPECT_EQ(newer.GetOSModuleVersion().PartCount(), 0);
}

TEST(DeviceConfigTest, DumpOfAnEmptyConfigurationIsTitleAndLanguages) {
  LogCapture log;
  DeviceConfig config;
  config.Dump("Device configuration");
  const std::vector<std::string> expected = {"Device configuration", "Language Codes: <none>"};
  EXPECT_EQ(log.Texts(), expected);
  for (const auto& line : log.Lines()) EXPECT_EQ(line.priority, 20);
  EXPECT_TRUE(log.FileHas("DeviceConfig", "Language Codes: <none>"));
}

TEST(DeviceConfigTest, DumpListsParametersLanguagesOSAndModules) {
  LogCapture log;
  DeviceConfig config;
  config.SetParameter(DeviceConfig::kPIN, 0x2A);
  config.SetParameter(DeviceConfig::kVendorID, 0x66);
  config.SetLanguageCodes({0x0409, 0x040C});
  config.SetOSModule(MakeModule(DeviceModule::kArm, "System", "4.2.0.56", true));
  // The OS is also put in the module list, yet the dump must show it once, as the OS line and not
  // as a module line too.
  config.AddModule(MakeModule(DeviceModule::kArm, "System", "4.2.0.56", true));
  config.AddModule(MakeModule(DeviceModule::kJava, "net_qor_app", "1.2"));
  config.Dump("After read");
  // VendorID comes before PIN although it was set second, so the order of the setter calls does
  // not decide the order of the lines.
  const std::vector<std::string> expected = {
      "After read",
      "VendorID = 102 (0x66)",
      "PIN = 42 (0x2a)",
      "Language Codes: 0x0409, 0x040c",
      "OS: System (4.2.0.56 [4])",
      "Module: net_qor_app (1.2)",
  };
  EXPECT_EQ(log.Texts(), expected);
}

}  // namespace
