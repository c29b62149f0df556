/*
 * Checks the device list read from device.xml: finding an entry by hardware id and flash size,
 * turning it into definitions on a TargetDevice, and mapping a device's key modules to language
 * ids. Small XML files written on the spot then show which parts of the format are required and
 * that a failed Load keeps what was loaded before. The last test covers the helpers that read
 * versions, paths and numbers from attribute text.
 */
#include <gtest/gtest.h>

#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/TestModule.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/TargetingTestSupport.h"

namespace {

class DeviceXMLSrcTest : public targetingtest::TargetingTest {
 protected:
  // Matching the start alone leaves out the column and the parser's reason text, which follow the
  // fixed part of a syntax message.
  bool LoggedPrefix(const std::string& prefix) {
    for (const std::string& line : Lines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// The cases sit on MiB edges. 65535 KB is one short of 64 MiB and still finds 8700, whose range is
// [0M,64M), while 66559 KB is one short of 65 MiB and finds the same entry as 65536 KB. An id can
// be known and still give null, as 0x5678 does at 64 MiB.
TEST_F(DeviceXMLSrcTest, EntriesAreFoundByHardwareIdAndFlashSize) {
  CDeviceXMLSrc devices(TestDataPath("device.xml").c_str());
  ASSERT_TRUE(devices.IsLoaded());
  struct Case {
    uint32_t hardwareId;
    uint32_t flashKB;
    const char* model;  // null: none found
  } cases[] = {
      {0x8C0A, 65536, "8700g"}, {0x8C0A, 32768, "8700"}, {0x8C0A, 0, "8700"},   {0x8C0A, 66559, "8700g"},
      {0x8C0A, 65535, "8700"},  {0x1234, 999, "plain"},  {0x5678, 40960, "late"}, {0x5678, 65536, nullptr},
      {0x9999, 0, nullptr},
  };
  for (const Case& c : cases) {
    DeviceEntry* entry = devices.FindDevice(c.hardwareId, c.flashKB);
    SCOPED_TRACE(std::to_string(c.hardwareId) + " " + std::to_string(c.flashKB));
    if (!c.model) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->attributes["model"], c.model);
  }
  EXPECT_EQ(devices.Languages(), (std::map<std::string, std::string>{
                                     {"0407", "keys_german"}, {"0409", "keys_english"}, {"040c", "Keys_French"}}));
  EXPECT_EQ(devices.ModuleAliases(),
            (std::map<std::string, std::string>{{"old_lib", "second_lib"}, {"older_lib", "provider_lib"}}));
  // Faulty alias entries are logged and do not stop the file from loading.
  EXPECT_TRUE(Logged("Missing \"module\" for alias \"provider_lib\""));
  EXPECT_TRUE(Logged("Missing \"module\" attribute for \"alias\" tag"));
  EXPECT_TRUE(Logged("Module aliases: 2 providers for 3 targets"));

  devices.Clear();
  EXPECT_FALSE(devices.IsLoaded());
  EXPECT_EQ(devices.FindDevice(0x8C0A, 0), nullptr);
  EXPECT_TRUE(devices.ModuleAliases().empty());
}

TEST_F(DeviceXMLSrcTest, EntriesDefineTheTargetDevice) {
  CDeviceXMLSrc devices(TestDataPath("device.xml").c_str());
  DeviceEntry* entry = devices.FindDevice(0x8C0A, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->flashSizeRange, "[0M,64M)");
  TargetDevice target(nullptr, false);
  EXPECT_TRUE(entry->ApplyToTarget(&target));
  // The level packs major and minor into 16 bits each, so 1.2 becomes 0x10002.
  EXPECT_EQ(entry->jvmLevel, 0x10002);
  EXPECT_EQ(target.GetDefinitions(), (AttributeMap{{"model", "8700"}, {"vendor", "Tarnmouth"}}));
  EXPECT_EQ(target.GetStrictAttributes(), std::set<std::string>{"model"});

  entry = devices.FindDevice(0x1234, 0);
  ASSERT_NE(entry, nullptr);
  TargetDevice other(nullptr, false);
  entry->ApplyToTarget(&other);
  EXPECT_EQ(other.GetDefinitions(), (AttributeMap{{"model", "plain"}}));

  // Built by hand to show how names are sorted: _FLASHSIZE fills flashSizeRange, jvmlevel ends up
  // in jvmLevel, and _other is held back from the target. A null value resets the range to empty.
  // Color alone becomes a definition, with its case kept.
  DeviceEntry colored;
  colored.SetAttribute("Color", "red");
  colored.SetAttribute("_other", "kept");
  colored.SetAttribute("jvmlevel", "2");
  colored.SetAttribute("_FLASHSIZE", "[1M,)");
  EXPECT_EQ(colored.flashSizeRange, "[1M,)");
  colored.SetAttribute("_FLASHSIZE", nullptr);
  EXPECT_EQ(colored.flashSizeRange, "");
  TargetDevice third(nullptr, false);
  colored.ApplyToTarget(&third);
  EXPECT_EQ(colored.jvmLevel, 0x20000);
  EXPECT_EQ(third.GetDefinitions(), (AttributeMap{{"Color", "red"}}));
}

// Module names are compared whole and without regard to case: KEYS_ENGLISH and keys_french match,
// but keys_germanic must not pass for keys_german. The language key 0409 is read as hexadecimal,
// giving 0x409. Results are appended, so the 7 already in the vector stays first.
TEST_F(DeviceXMLSrcTest, LanguagesComeFromTheDevicesKeyModules) {
  CDeviceXMLSrc devices(TestDataPath("device.xml").c_str());
  DeviceConfig config;
  config.AddModule(MakeModule(DeviceModule::kJava, "KEYS_ENGLISH"));
  config.AddModule(MakeModule(DeviceModule::kJava, "keys_french"));
  config.AddModule(MakeModule(DeviceModule::kJava, "keys_germanic"));
  std::vector<uint32_t> ids{7};
  ASSERT_TRUE(devices.GetDeviceLanguages(config, &ids));
  EXPECT_EQ(ids, (std::vector<uint32_t>{7, 0x409, 0x40C}));

  devices.Clear();
  ids.clear();
  EXPECT_FALSE(devices.GetDeviceLanguages(config, &ids));
  EXPECT_TRUE(ids.empty());
}

TEST_F(DeviceXMLSrcTest, FaultyFilesLeaveTheListAsItWas) {
  CDeviceXMLSrc devices(TestDataPath("device.xml").c_str());
  ASSERT_TRUE(devices.IsLoaded());

  EXPECT_FALSE(devices.Load(WriteFile("root.xml", "<DeviceSrc/>").c_str()));
  EXPECT_TRUE(Logged("Invalid root tag \"DeviceSrc\""));
  EXPECT_FALSE(devices.Load(WriteFile("broken.xml", "<devicesrc>\n<osfiles>\n</devicesrc>").c_str()));
  EXPECT_TRUE(LoggedPrefix("Syntax error in devicexml line 3, column "));
  EXPECT_FALSE(devices.Load(WriteFile("empty.xml", "").c_str()));
  // The text is 21 + 16 = 37 characters on one line, so column 38 in the message is the position
  // just past its end.
  EXPECT_FALSE(devices.Load(WriteFile("comment.xml", "<?xml version=\"1.0\"?><!-- nothing -->").c_str()));
  // The parser refuses a document without a root element outright.
  EXPECT_TRUE(LoggedPrefix("Syntax error in devicexml line 1, column 38.  Reason: "));
  EXPECT_FALSE(devices.Load((Home() + "/missing.xml").c_str()));
  // After five failed loads the entries from device.xml must still be found.
  EXPECT_TRUE(devices.IsLoaded());
  EXPECT_NE(devices.FindDevice(0x8C0A, 0), nullptr);

  // Both languagekeys and osfiles are required, and neither may come out empty. In the second case
  // no lang element has a keycodfile attribute, so no language is gained and the load fails.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"<devicesrc><osfiles><os>1</os></osfiles><modulealiases/></devicesrc>",
       "Missing languagekeys tag in device xml file"},
      {"<devicesrc><languagekeys><lang>0409</lang><lang key=\"x\">1</lang></languagekeys><osfiles><os>1</os>"
       "</osfiles></devicesrc>",
       nullptr},
      {"<devicesrc><languagekeys><lang keycodfile=\"k\">1</lang></languagekeys></devicesrc>",
       "Missing osfiles tag in device xml file"},
      {"<devicesrc><languagekeys><lang keycodfile=\"k\">1</lang></languagekeys><osfiles/></devicesrc>", nullptr},
  };
  for (const Case& c : cases) {
    ClearLines();
    // A new object for each case makes sure that no earlier successful load can answer the
    // lookups.
    CDeviceXMLSrc faulty;
    EXPECT_FALSE(faulty.Load(WriteFile("faulty.xml", c.text).c_str())) << c.text;
    EXPECT_FALSE(faulty.IsLoaded());
    EXPECT_EQ(faulty.FindDevice(1, 0), nullptr);
    if (c.message) {
      EXPECT_TRUE(Logged(c.message)) << c.text;
    }
  }

  ClearLines();
  // Aliases are optional: an empty modulealiases element is counted as zero, a missing one is
  // logged differently, and both files load.
  CDeviceXMLSrc noAliases(WriteFile("plain.xml",
                                    "<devicesrc><languagekeys><lang keycodfile=\"k\">1</lang></languagekeys>"
                                    "<osfiles><os>1</os></osfiles><modulealiases/></devicesrc>")
                              .c_str());
  EXPECT_TRUE(noAliases.IsLoaded());
  EXPECT_TRUE(Logged("Module aliases: 0 providers for 0 targets"));
  CDeviceXMLSrc withoutList(WriteFile("nolist.xml",
                                      "<devicesrc><languagekeys><lang keycodfile=\"k\">1</lang></languagekeys>"
                                      "<osfiles><os>1</os></osfiles></devicesrc>")
                                .c_str());
  EXPECT_TRUE(withoutList.IsLoaded());
  EXPECT_TRUE(Logged("No \"modulealiases\" tag in device xml file"));
}

// For versions, none and false in any of the spellings tried give 0, while other text without a
// usable number gives 1. Each part keeps its low 16 bits: 3.65537 becomes 0x30001, and 65536
// shrinks to 0 and so ends up as 1 like a plain 0.
TEST(DeviceValueReadersTest, VersionsPathsAndNumbers) {
  struct VersionCase {
    const char* text;
    int32_t level;
  } versions[] = {{"1.2", 0x10002}, {"2", 0x20000}, {"0", 1},  {"yes", 1},      {"0.0", 1},
                  {"none", 0},      {"FALSE", 0},   {"None", 0}, {" 3.65537", 0x30001}, {"65536", 1}};
  for (const VersionCase& c : versions) EXPECT_EQ(parseVersionAttribute(c.text), c.level) << c.text;

  // A leading slash or backslash, or a colon as the second character, makes a path absolute. That
  // is why C:file counts and file: does not.
  for (const char* absolute : {"C:file", "/opt/x", "\\\\server\\share", "\\x", "c:"})
    EXPECT_TRUE(isAbsolutePath(absolute)) << absolute;
  for (const char* relative : {"dir\\file", "", "file:", "x"}) EXPECT_FALSE(isAbsolutePath(relative)) << relative;
  EXPECT_FALSE(isAbsolutePath(nullptr));

  EXPECT_EQ(parseNumber("0x1F"), 0x1F);
  EXPECT_EQ(parseNumber("-12abc"), -12);
  // All 32 bits are kept and read as signed, so the largest hexadecimal value gives -1.
  EXPECT_EQ(parseNumber("0xFFFFFFFF"), -1);
  EXPECT_EQ(parseNumber("x"), 0);
}

}  // namespace
