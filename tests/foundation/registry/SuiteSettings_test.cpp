/*
 * Exercises the suite's registry settings, which live in a suite key until a device is chosen and
 * then in a PINData subkey named after the device's pin. The tests plant values by importing
 * registry text or through the write functions, then check which key holds the result. The suite
 * path and the current device are state shared by these calls, so the fixture resets them before
 * and after each test. Later tests cover device loading, plain suite values, path limits and a few
 * switches.
 */
#include "foundation/registry/SuiteSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/registry/RegKey.h"
#include "platform/registry/RegistryImport.h"

namespace {

constexpr char kSuite[] = "Software\\Orvanta\\Driftwhale\\Synchronize";

class SuiteSettings : public testing::Test {
 protected:
  void SetUp() override { ResetSuiteSettings(); }
  void TearDown() override { ResetSuiteSettings(); }

  // The assertion stops this helper but not the test that called it, so after a failed import the
  // test runs on with the values missing.
  static void Seed(const std::string& text) {
    std::string error;
    ASSERT_TRUE(platform::ImportRegistryText(text, &error)) << error;
  }

  // Opens the named key directly and read-only, with no fallback between keys, so a test can tell
  // which key really holds a value.
  static bool Read(const std::string& path, const char* name, DWORD* value) {
    RegKey key;
    return key.Open(win::HKEY_CURRENT_USER, path.c_str(), false, win::KEY_READ) &&
           key.QueryDWORD(name, value);
  }
};

// The pin's size picks its notation: 0x2ABCDEF0 becomes eight upper-case hex digits, while 1234567
// and 5 are written in decimal. PINData sits beside the last part of the suite path, not below it,
// so "Software\Other" yields "Software\Other\PINData\5" only because that path has no third part
// to replace.
TEST_F(SuiteSettings, DeviceKeyPathFollowsThePinForm) {
  struct Case {
    const char* suite;
    DWORD pin;
    const char* expected;
  } cases[] = {
      {kSuite, 0x2ABCDEF0, "Software\\Orvanta\\Driftwhale\\PINData\\2ABCDEF0"},
      {kSuite, 1234567, "Software\\Orvanta\\Driftwhale\\PINData\\1234567"},
      {"Software\\Other", 5, "Software\\Other\\PINData\\5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ResetSuiteSettings();
    ASSERT_TRUE(SetSuiteKeyPath(c.suite));
    SetDevice(c.pin, 3);
    std::string path;
    EXPECT_TRUE(GetDeviceKeyPath(&path));
    EXPECT_EQ(path, c.expected);
  }
}

TEST_F(SuiteSettings, BeforeADeviceSettingsLiveInTheSuiteKey) {
  DWORD value = 7;
  EXPECT_TRUE(WriteDeviceSetting("OTAsyncMode", nullptr, &value));
  DWORD read = 0;
  EXPECT_TRUE(Read(kSuite, "OTAsyncMode", &read));
  EXPECT_EQ(read, 7u);
  std::string path;
  // Without a device the call reports false but still fills in a usable path, the suite key's.
  EXPECT_FALSE(GetDeviceKeyPath(&path));
  EXPECT_EQ(path, kSuite);
}

TEST_F(SuiteSettings, WritingForADeviceMovesTheValueOutOfTheSuiteKey) {
  DWORD value = 1;
  ASSERT_TRUE(WriteDeviceSetting("OTAconflict", nullptr, &value));
  SetDevice(0x2ABCDEF0, 1);
  value = 2;
  EXPECT_TRUE(WriteDeviceSetting("OTAconflict", nullptr, &value));
  DWORD read = 0;
  // The write for the device also removes the suite key's copy, so the old 1 cannot turn up later
  // through the fallback.
  EXPECT_FALSE(Read(kSuite, "OTAconflict", &read));
  EXPECT_TRUE(Read("Software\\Orvanta\\Driftwhale\\PINData\\2ABCDEF0", "OTAconflict", &read));
  EXPECT_EQ(read, 2u);
  // Text settings go the same way and read back through the device key.
  EXPECT_TRUE(WriteDeviceSetting("Name", "phone", nullptr));
  std::string text;
  EXPECT_TRUE(ReadDeviceSetting("Name", &text, nullptr));
  EXPECT_EQ(text, "phone");
  // Exactly one of text and number must be given; both together or neither is refused.
  EXPECT_FALSE(WriteDeviceSetting("Name", "x", &value));
  EXPECT_FALSE(WriteDeviceSetting("Name", nullptr, nullptr));
}

TEST_F(SuiteSettings, ReadingFallsBackToTheSuiteKey) {
  // The value is planted in the suite key alone, so device 77 can get the 9 only by falling back.
  Seed(std::string("[HKCU\\") + kSuite + "]\n\"OnlySuite\"=dword:00000009\n");
  SetDevice(77, 1);
  DWORD read = 0;
  EXPECT_TRUE(ReadDeviceSetting("OnlySuite", nullptr, &read));
  EXPECT_EQ(read, 9u);
  EXPECT_FALSE(ReadDeviceSetting("Missing", nullptr, &read));
  EXPECT_FALSE(ReadDeviceSetting("OnlySuite", nullptr, nullptr));
}

TEST_F(SuiteSettings, RestoredFlagsExpandBitZero) {
  Seed(std::string("[HKCU\\") + kSuite + "]\n\"Restored\"=dword:00000001\n");
  // A stored bit 0 stands for bits 1 to 4: 1 becomes 2+4+8+16 = 30, and adding 32 gives 62. Bit 0
  // itself is gone from the result.
  EXPECT_TRUE(SetRestoredFlags(32));
  DWORD read = 0;
  ASSERT_TRUE(Read(kSuite, "Restored", &read));
  EXPECT_EQ(read, 62u);

  Seed(std::string("[HKCU\\") + kSuite + "]\n\"Restored\"=dword:00000001\n");
  // The expansion comes before the clearing: 1 becomes 30, and taking out 2 leaves 28.
  EXPECT_TRUE(ClearRestoredFlags(2));
  ASSERT_TRUE(Read(kSuite, "Restored", &read));
  EXPECT_EQ(read, 28u);
}

TEST_F(SuiteSettings, RestoredFlagsMergeSuiteAndDevice) {
  bool found = true;
  // An absent value reads as all bits set, which could also be a set of flags, so callers need
  // found to tell the two apart.
  EXPECT_EQ(ReadRestoredFlags(&found), static_cast<DWORD>(-1));
  EXPECT_FALSE(found);
  Seed(std::string("[HKCU\\") + kSuite + "]\n\"Restored\"=dword:00000004\n"
       "[HKCU\\Software\\Orvanta\\Driftwhale\\PINData\\42]\n\"Restored\"=dword:00000010\n");
  SetDevice(42, 1);
  // Both keys contribute: 4 from the suite key and 0x10 from the device key give 0x14. Setting 2
  // below then stores 0x16 under the device.
  EXPECT_EQ(ReadRestoredFlags(&found), 0x14u);
  EXPECT_TRUE(found);
  // Setting for a device moves the flags out of the suite key.
  EXPECT_TRUE(SetRestoredFlags(2));
  DWORD read = 0;
  EXPECT_FALSE(Read(kSuite, "Restored", &read));
  EXPECT_TRUE(Read("Software\\Orvanta\\Driftwhale\\PINData\\42", "Restored", &read));
  EXPECT_EQ(read, 0x16u);
}

TEST_F(SuiteSettings, LoadDeviceNeedsAddressAndType) {
  Seed(std::string("[HKCU\\") + kSuite + "]\n\"Address\"=dword:2abcdef0\n");
  std::string pin;
  // An address without a type is not enough, and the failed load leaves the current pin at 0.
  EXPECT_FALSE(LoadDevice(&pin));
  EXPECT_EQ(GetDevicePin(), 0u);

  Seed(std::string("[HKCU\\") + kSuite + "]\n\"Type\"=dword:00000003\n");
  EXPECT_TRUE(LoadDevice(&pin));
  EXPECT_EQ(pin, "2ABCDEF0");
  EXPECT_EQ(GetDevicePin(), 0x2ABCDEF0u);

  // Import replaces just the values it names, so the Type of 3 seeded above still counts.
  // 0x0012d687 is 1234567, which is written in decimal.
  Seed(std::string("[HKCU\\") + kSuite + "]\n\"Address\"=dword:0012d687\n");
  char buffer[10];
  DWORD number = 0;
  DWORD type = 0;
  EXPECT_TRUE(LoadDevice(buffer, sizeof(buffer), &number, &type));
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(type, 3u);
}

TEST_F(SuiteSettings, SuiteValuesReportWhatHappened) {
  int found = 1;
  EXPECT_EQ(ReadSuiteDword("Nothing", &found), static_cast<DWORD>(-1));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(WriteSuiteDword("Count", 5), 1);
  EXPECT_EQ(ReadSuiteDword("Count", &found), 5u);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(WriteSuiteString("Text", "abc"), 1);
  char buffer[8];
  EXPECT_EQ(ReadSuiteString("Text", buffer, sizeof(buffer), &found), 1);
  EXPECT_STREQ(buffer, "abc");
  // Count exists but holds a number, so reading it as text gives -1 rather than the 1 of a
  // successful read.
  EXPECT_EQ(ReadSuiteString("Count", buffer, sizeof(buffer), &found), -1);
  EXPECT_TRUE(DeleteSuiteValue("Count"));
  EXPECT_FALSE(DeleteSuiteValue("Count"));
}

TEST_F(SuiteSettings, SuiteKeyPathRefusesOverlongPaths) {
  // The longest accepted path has 259 characters, 260 with its terminator. A refused path leaves
  // the former one in force.
  EXPECT_FALSE(SetSuiteKeyPath(std::string(260, 'a').c_str()));
  EXPECT_STREQ(GetSuiteKeyPath(), kSuite);
  EXPECT_TRUE(SetSuiteKeyPath(std::string(259, 'a').c_str()));
  char small[8];
  // The copy is cut to fit: seven characters and the terminator fill the eight bytes.
  CopySuiteKeyPath(small, sizeof(small));
  EXPECT_STREQ(small, "aaaaaaa");
}

TEST_F(SuiteSettings, OstSwitchTakesTheFirstKeyThatHoldsANumber) {
  EXPECT_FALSE(IsOstDisabled());
  Seed("[HKCU\\Software\\Microsoft\\Office\\9.0\\Outlook\\OST]\n\"NoOST\"=dword:00000003\n");
  EXPECT_TRUE(IsOstDisabled());
  // The 10.0 key is consulted before the 9.0 key, and its 0 settles the answer although 9.0 still
  // holds 3.
  Seed("[HKCU\\Software\\Microsoft\\Office\\10.0\\Outlook\\OST]\n\"NoOST\"=dword:00000000\n");
  EXPECT_FALSE(IsOstDisabled());
  // The switch has to take effect even though the 10.0 key already holds an explicit 0.
  EXPECT_TRUE(DisableOst());
  EXPECT_TRUE(IsOstDisabled());
}

TEST_F(SuiteSettings, OtherSwitches) {
  EXPECT_FALSE(IsAdminVorqAccessEnabled());
  EXPECT_FALSE(IsTunewickInstalled());
  Seed("[HKCU\\Software\\Orvanta\\Driftwhale\\Manager\\Settings]\n"
       "\"EnableAdminVorqAccess\"=dword:00000001\n"
       "[HKLM\\Software\\Orvanta\\Common\\Installations\\Tunewick]\n\"ApplicationPath\"=\"\"\n");
  EXPECT_TRUE(IsAdminVorqAccessEnabled());
  // An installation entry with an empty path counts as not installed.
  EXPECT_FALSE(IsTunewickInstalled());
  Seed("[HKLM\\Software\\Orvanta\\Common\\Installations\\Tunewick]\n\"ApplicationPath\"=\"/opt/t\"\n");
  EXPECT_TRUE(IsTunewickInstalled());
}

}  // namespace
