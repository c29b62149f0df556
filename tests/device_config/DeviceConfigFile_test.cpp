// The device configuration file: names, the exact text written, reading
// back, and what a hand-written or damaged file gives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfp/model/metrics/Bootrom.h"
#include "cfp/support/ByteBuilders.h"
#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "device_config/TestModule.h"
#include "device_config/XmlVersion.h"
#include "device_config/modules/GhostModule.h"
#include "foundation/text/HexText.h"

namespace {

// LOADER_HOME must be set, since a std::string cannot be built from a null pointer.
std::string Home() { return std::getenv("LOADER_HOME"); }

// A missing file reads as an empty text, the same as an empty file. Binary mode keeps the line
// ends as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next line of a test loads it.
  std::ofstream(path, std::ios::binary) << text;
}

// A configuration file around the given body.
void Load(DeviceConfig& config, const std::string& body, bool* result = nullptr) {
  WriteFile(Home() + "/hand.xml", "<?xml version=\"1.0\"?>\n<QORDeviceConfig>" + body + "</QORDeviceConfig>");
  // Without a "status" element this is false although the rest of the body has been read, so tests
  // whose body has none leave the result pointer out.
  const bool loaded = config.LoadFromXML(Home().c_str(), "hand.xml");
  if (result) *result = loaded;
}

std::shared_ptr<DeviceModule> Ghost(const char* name, const char* version, int significant, uint32_t id = 0) {
  return std::make_shared<GhostModule>(name, version, significant, 0, id, 0, nullptr);
}

uint32_t Parameter(const DeviceConfig& config, int id) {
  // Starts at a value no test expects, so a parameter that was not filled in fails the caller's
  // comparison too. The check is EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  uint32_t value = 0xDEAD;
  EXPECT_TRUE(config.GetParameter(id, &value)) << id;
  return value;
}

// The configuration the fixture file holds.
void Fill(DeviceConfig& config) {
  config.SetParameter(DeviceConfig::kVendorID, 120);
  config.SetParameter(DeviceConfig::kHardwareID, 0x80000103);
  config.SetParameter(DeviceConfig::kPIN, 0x2A3B4C5D);
  // Set to 0 rather than left unset; the round trip test compares presence as well as value, so
  // the two must stay distinct.
  config.SetParameter(DeviceConfig::kNANDDevice, 0);
  config.SetServicesPresent(false);
  config.SetOSModule(Ghost("os.sfi", "4.2.1.56", 2));
  config.AddModule(Ghost("net_qor_os", "4.2.1.56", -1));
  // An OS module in the list stays out of the file.
  config.AddModule(MakeModule(DeviceModule::kArm, "System", "4.2.1.56", true));
  // The name has characters that XML must escape, and the version ends in a letter, so it has to
  // be kept as text and not just as numbers.
  config.AddModule(MakeModule(DeviceModule::kJava, "app & co <beta>", "1.0b"));
}

// The bound itself already counts as hexadecimal: 0x20000000 is 536870912, and the PIN one below
// it is written in decimal. Digits come out in upper case, and a null suffix gives the same form
// as an empty one.
TEST(DeviceConfigFileName, PinsAboveTheBoundAreHexadecimal) {
  EXPECT_EQ(DeviceConfig::MakeFileName(0x20000000, nullptr), "0x20000000.xml");
  EXPECT_EQ(DeviceConfig::MakeFileName(0x1FFFFFFF, nullptr), "536870911.xml");
  EXPECT_EQ(DeviceConfig::MakeFileName(0x20000000, "-new"), "0x20000000-new.xml");
  EXPECT_EQ(DeviceConfig::MakeFileName(0x2a3b4c5d, ""), "0x2A3B4C5D.xml");
  EXPECT_EQ(DeviceConfig::MakeFileName(0, nullptr), "0.xml");
}

TEST(DeviceConfigFileSave, WrittenTextEqualsTheFixtureAndIsPrivate) {
  DeviceConfig config;
  Fill(config);
  // With neither a name nor a suffix, the PIN set in Fill names the file.
  ASSERT_TRUE(config.SaveToXML(Home().c_str(), nullptr, nullptr, true));
  const std::string path = Home() + "/0x2A3B4C5D.xml";
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(DEVICE_CONFIG_TEST_DATA) + "/0x2A3B4C5D.xml"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An explicit name wins over PIN and suffix; the flag changes nothing.
  ASSERT_TRUE(config.SaveToXML(Home().c_str(), "-new", "named.xml", false));
  EXPECT_EQ(ReadFile(Home() + "/named.xml"), ReadFile(path));
  ASSERT_TRUE(config.SaveToXML(Home().c_str(), "-new", nullptr, false));
  EXPECT_EQ(ReadFile(Home() + "/0x2A3B4C5D-new.xml"), ReadFile(path));
}

TEST(DeviceConfigFileSave, EmptyConfigurationNeedsANameAndWritesNoOS) {
  DeviceConfig config;
  // No PIN is set, so there is nothing to build a name from and the save fails until a name is
  // given.
  EXPECT_FALSE(config.SaveToXML(Home().c_str(), nullptr, nullptr, true));
  ASSERT_TRUE(config.SaveToXML(Home().c_str(), nullptr, "empty.xml", true));
  // Services count as present in a new configuration, hence services="1". Without an OS module
  // there is no "os" element at all.
  EXPECT_EQ(ReadFile(Home() + "/empty.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<QORDeviceConfig version=\"1.0\">\n"
            "  <parameters/>\n"
            "  <status services=\"1\"/>\n"
            "  <modules/>\n"
            "</QORDeviceConfig>\n");
}

TEST(DeviceConfigFileSave, FailedSavesKeepTheEarlierFile) {
  DeviceConfig config;
  Fill(config);
  ASSERT_TRUE(config.SaveToXML(Home().c_str(), nullptr, nullptr, true));
  const std::string path = Home() + "/0x2A3B4C5D.xml";
  const std::string before = ReadFile(path);

  // A name XML cannot carry: nothing is written.
  config.AddModule(Ghost("bad\x01name", "1.0", -1));
  LogCapture log;
  EXPECT_FALSE(config.SaveToXML(Home().c_str(), nullptr, nullptr, true));
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_FALSE(log.Texts().empty());

  // A second configuration without the bad module, so that the refusals below can only come from
  // the folder or the name.
  DeviceConfig fine;
  Fill(fine);
  EXPECT_FALSE(fine.SaveToXML((Home() + "/missing-folder").c_str(), nullptr, nullptr, true));
  // Names that are not plain file names are refused.
  for (const char* name : {"../escape.xml", "sub/x.xml", "a\\b.xml", "..", ""})
    EXPECT_FALSE(fine.SaveToXML(Home().c_str(), nullptr, name, true)) << name;
  // The suffix is checked as well: put after the PIN it would give 0x2A3B4C5D/../x.xml, which
  // leads through a folder.
  EXPECT_FALSE(fine.SaveToXML(Home().c_str(), "/../x", nullptr, true));
  EXPECT_EQ(ReadFile(path), before);
}

TEST(DeviceConfigFileLoad, RoundTripKeepsWhatWasWritten) {
  DeviceConfig saved;
  Fill(saved);
  ASSERT_TRUE(saved.SaveToXML(Home().c_str(), nullptr, nullptr, true));

  DeviceConfig loaded;
  // The saved configuration has no JVM level, so the loop below would find a load that merged into
  // old values.
  loaded.SetParameter(DeviceConfig::kJVMLevel, 3);  // gone after the reset
  ASSERT_TRUE(loaded.LoadForPIN(Home().c_str(), 0x2A3B4C5D));
  for (int id = 0; id < DeviceConfig::kParameterCount; ++id) {
    // Both start at 0, so a parameter that is unset on both sides compares equal, while the line
    // below compares whether it is set.
    uint32_t a = 0, b = 0;
    EXPECT_EQ(saved.GetParameter(id, &a), loaded.GetParameter(id, &b)) << id;
    EXPECT_EQ(a, b) << id;
  }
  ASSERT_TRUE(loaded.GetOSModule());
  EXPECT_EQ(loaded.GetOSModule()->GetType(), DeviceModule::kGhost);
  EXPECT_STREQ(loaded.GetOSModule()->GetName(), "os.sfi");
  EXPECT_EQ(loaded.GetOSModule()->GetVersion().Text(), "4.2.1.56");
  // The count of 2 given in Fill has to survive the file; the text alone has four parts.
  EXPECT_EQ(loaded.GetOSModule()->GetVersion().SignificantCount(), 2);
  // Fill gave this ghost the id 0, so the value here comes from the file's HardwareID parameter.
  EXPECT_EQ(static_cast<GhostModule&>(*loaded.GetOSModule()).GetHardwareID(), 0x80000103u);
  EXPECT_FALSE(loaded.AreServicesPresent());
  // Three modules were added, but the OS module among them was not written.
  ASSERT_EQ(loaded.GetModules().size(), 2u);
  EXPECT_STREQ(loaded.GetModules()[0]->GetName(), "net_qor_os");
  EXPECT_EQ(loaded.GetModules()[0]->GetVersion().SignificantCount(), 4);
  EXPECT_STREQ(loaded.GetModules()[1]->GetName(), "app & co <beta>");
  EXPECT_EQ(loaded.GetModules()[1]->GetVersion().Text(), "1.0b");
  // It was saved as a Java module; what is read back from a file is a ghost whatever the type was.
  EXPECT_EQ(loaded.GetModules()[1]->GetType(), DeviceModule::kGhost);

  // Saved again, the loaded configuration gives the same file.
  ASSERT_TRUE(loaded.SaveToXML(Home().c_str(), nullptr, "again.xml", true));
  // The saved file had real modules behind it and this one has ghosts, so equal texts show that
  // nothing in the file depends on that difference.
  EXPECT_EQ(ReadFile(Home() + "/again.xml"), ReadFile(Home() + "/0x2A3B4C5D.xml"));
}

TEST(DeviceConfigFileLoad, MissingOSGivesAnUnnamedGhostOfTheHardware) {
  DeviceConfig serial;
  bool result = false;
  // The body has a "status" element, so the load succeeds even though the OS is missing.
  Load(serial, "<parameters><HardwareID value=\"0x00000200\"/></parameters><status services=\"1\"/>", &result);
  EXPECT_TRUE(result);
  ASSERT_TRUE(serial.GetOSModule());
  EXPECT_STREQ(serial.GetOSModule()->GetName(), "");
  EXPECT_EQ(static_cast<GhostModule&>(*serial.GetOSModule()).GetHardwareID(), 0x200u);
  EXPECT_TRUE(serial.GetOSModule()->GetVersion().Text().empty());

  // Without a mask the count comes from the device family.
  const char* body = "<os name=\"x\" version=\"4.2.1.56\"/><status services=\"1\"/>";
  DeviceConfig serialOS;
  // 512 is 0x200, the id used above, this time in decimal. It gives 4 significant parts, while
  // 0x80000103 and a missing id both give 2.
  Load(serialOS, std::string("<parameters><HardwareID value=\"512\"/></parameters>") + body);
  EXPECT_EQ(serialOS.GetOSModule()->GetVersion().SignificantCount(), 4);
  DeviceConfig armOS;
  Load(armOS, std::string("<parameters><HardwareID value=\"0x80000103\"/></parameters>") + body);
  EXPECT_EQ(armOS.GetOSModule()->GetVersion().SignificantCount(), 2);
  DeviceConfig noId;
  Load(noId, body);
  EXPECT_EQ(noId.GetOSModule()->GetVersion().SignificantCount(), 2);
  // A mask counts its leading ffff parts.
  DeviceConfig masked;
  // Three ffff parts before the first 0000 give 3, in upper or lower case.
  Load(masked, "<os version=\"4.2.1.56\" versionMask=\"ffff.FFFF.ffff.0000\"/>");
  EXPECT_EQ(masked.GetOSModule()->GetVersion().SignificantCount(), 3);
  // Counting stops at the first part that is not ffff, so the second part does not help and the
  // count is 0. The same object can be loaded again because a load resets it first.
  Load(masked, "<os version=\"4.2.1.56\" versionMask=\"0000.ffff\"/>");
  EXPECT_EQ(masked.GetOSModule()->GetVersion().SignificantCount(), 0);
}

TEST(DeviceConfigFileLoad, ParameterValuesAndNames) {
  // Hexadecimal needs a lower-case 0x: "0X1F" is read as decimal and stops at the X, giving 0. A
  // leading zero does not mean octal, so "031" is 31 and not 25. Reading stops at the first
  // character that does not fit, as in "12abc", and a value too large for 32 bits becomes
  // 0xFFFFFFFF.
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"0x1F", 31}, {"0X1F", 0}, {"031", 31}, {"0x", 0}, {"", 0}, {"abc", 0}, {"12abc", 12},
      {"99999999999", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}, {"0xFFFFFFFFFF", 0xFFFFFFFF}, {" 7", 7},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    // The element name is in lower case on purpose: parameter names are matched without regard to
    // case.
    Load(config, std::string("<parameters><thunkbytes value=\"") + c.value + "\"/></parameters>");
    // Parameter also expects the value to be present, so an unreadable text such as "abc" sets the
    // parameter to 0 and does not leave it unset.
    EXPECT_EQ(Parameter(config, DeviceConfig::kThunkBytes), c.expected) << c.value;
  }
  DeviceConfig config;
  // Loose text, a comment and an unknown element do not stop the reading, and the x inside
  // JVMLevel has no effect on its value.
  Load(config,
       "<parameters>text<Unknown value=\"5\"/><!-- c --><PIN/><PIN value=\"9\"/><JVMLevel value=\"3\">x</JVMLevel>"
       "</parameters><parameters><VendorID value=\"1\"/></parameters>");
  EXPECT_EQ(Parameter(config, DeviceConfig::kPIN), 9u);  // the later element wins
  EXPECT_EQ(Parameter(config, DeviceConfig::kJVMLevel), 3u);
  uint32_t value = 0;
  EXPECT_FALSE(config.GetParameter(DeviceConfig::kVendorID, &value));  // only the first "parameters"
}

TEST(DeviceConfigFileLoad, BootromMetricsMakeARecordWhenEveryPairIsHex) {
  DeviceConfig shortBlock;
  // Five digits make two full pairs and one digit over. That still creates a record, but one too
  // short to hold metrics.
  Load(shortBlock, "<parameters><bootrommetrics value=\"0a0b0\"/></parameters>");
  ASSERT_TRUE(shortBlock.GetBootrom());
  EXPECT_FALSE(shortBlock.GetBootrom()->HasMetrics());

  // One pair that is not hexadecimal, a space included, is enough for no record to be made.
  for (const char* bad : {"0a0g", "zz", "0a 0b"}) {
    DeviceConfig config;
    Load(config, std::string("<parameters><BootRomMetrics value=\"") + bad + "\"/></parameters>");
    EXPECT_EQ(config.GetBootrom(), nullptr) << bad;
  }

  // The second argument is the hardware id that the loaded record must report below.
  const cfp_test::Record block = cfp_test::BootromMetrics(0x40005, 0x404, 264);
  std::string hex;
  BytesToHex(&hex, block.data(), block.size());
  DeviceConfig full;
  Load(full, "<parameters><BootRomMetrics value=\"" + hex + "\"/></parameters>");
  ASSERT_TRUE(full.GetBootrom());
  EXPECT_TRUE(full.GetBootrom()->HasMetrics());
  EXPECT_EQ(full.GetBootrom()->GetHardwareID(), 0x404u);

  // The dump reports it with the flash layout before the parameters.
  LogCapture log;
  full.Dump("Loaded");
  const std::vector<std::string> lines = log.Texts();
  // An ASSERT, because the checks below read up to index 9 and must not run on a shorter list.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Loaded");
  EXPECT_EQ(lines[1], "Bootrom information as reported by DeviceConfig");
  // Without an MCT the size is assumed: 8M is 8 x 1024 = 8192K, the figure in both lines that
  // follow.
  EXPECT_EQ(lines[7], "No MCT, assuming 8M device");
  EXPECT_EQ(lines[8], "Total physical flash space: 8192K");
  EXPECT_EQ(lines[9], "Total usable flash space: 8192K");
  // The dump's own title has priority 20, while the bootrom part below it is logged with priority
  // 1.
  EXPECT_EQ(log.Lines()[1].priority, 1);
  EXPECT_EQ(log.Lines()[0].priority, 20);
  EXPECT_TRUE(log.FileHas("ARMBootrom", "Bootrom information as reported by DeviceConfig"));
  EXPECT_TRUE(log.FileHas("ARMProgrammer", "Total usable flash space: 8192K"));
}

TEST(DeviceConfigFileLoad, DuplicateModulesAndGroupsKeepTheFirst) {
  DeviceConfig config;
  // Starts as true, so the false expected below must have been set by the load.
  bool result = true;
  Load(config,
       "<modules><module name=\"App\" version=\"1.0\" flags=\"7\"/><module name=\"app\" version=\"2.0\"/>"
       "<other name=\"x\"/></modules>"
       "<groups>"
       "<group name=\"G\" description=\"d\" version=\"1.2\" friendlyName=\"Vendor\" copyright=\"(c)\" flags=\"5\">"
       "<dependencies>b;a;;b</dependencies><modules>m2;m1</modules><dependencies>z</dependencies></group>"
       "<group name=\"g\" version=\"9\"/>"
       "<group flags=\"huge99999999999\"/>"
       "</groups>",
       &result);
  EXPECT_FALSE(result);  // no "status": everything else is still read
  // "App" and "app" count as the same name, so the second is dropped along with its version 2.0.
  // The "other" element is not taken for a module.
  ASSERT_EQ(config.GetModules().size(), 1u);
  EXPECT_STREQ(config.GetModules()[0]->GetName(), "App");
  EXPECT_EQ(config.GetModules()[0]->GetVersion().Text(), "1.0");
  // With no "status" to read, services keep their default, which is present.
  EXPECT_TRUE(config.AreServicesPresent());

  // "g" repeats "G" and is dropped; the group without a name stays as the second one.
  ASSERT_EQ(config.GetModuleGroups().size(), 2u);
  const MorrowkitModuleGroup& group = *config.GetModuleGroups()[0];
  EXPECT_STREQ(group.GetName(), "G");
  EXPECT_EQ(group.GetFlags(), 5u);
  EXPECT_STREQ(group.GetNameIn(0), "G");
  EXPECT_STREQ(group.GetDescription(0), "d");
  EXPECT_STREQ(group.GetVersion(0), "1.2");
  EXPECT_STREQ(group.GetVendor(0), "Vendor");
  EXPECT_STREQ(group.GetCopyright(0), "(c)");
  // "b;a;;b" is split at the semicolons, loses the empty part and the repeated b, and comes out
  // sorted as a, b. The second "dependencies" element is not read, so there is no z and index 2
  // gives null.
  EXPECT_STREQ(group.GetDependency(0), "a");
  EXPECT_STREQ(group.GetDependency(1), "b");
  EXPECT_EQ(group.GetDependency(2), nullptr);
  EXPECT_STREQ(group.GetModule(0), "m1");
  EXPECT_STREQ(group.GetModule(1), "m2");
  // A group without attributes gets an empty name and empty texts.
  const MorrowkitModuleGroup& bare = *config.GetModuleGroups()[1];
  EXPECT_STREQ(bare.GetName(), "");
  // The flags text does not begin with a digit, so it reads as 0 despite the digits further on.
  EXPECT_EQ(bare.GetFlags(), 0u);
  EXPECT_STREQ(bare.GetDescription(0), "");
}

TEST(DeviceConfigFileLoad, UnreadableFilesResetAndFail) {
  // The root name must match exactly, case included, unlike parameter names. The last text has a
  // zero character inside, so its length is given: 17 for the opening tag, 1 for the zero and 18
  // for the closing tag make 36.
  const std::string bodies[] = {
      "<?xml version=\"1.0\"?><DeviceConfig><status services=\"1\"/></DeviceConfig>",
      "<?xml version=\"1.0\"?><qordeviceconfig><status services=\"1\"/></qordeviceconfig>",
      "<?xml version=\"1.0\"?><QORDeviceConfig><status services=\"1\">",
      "",
      std::string("<QORDeviceConfig>\0</QORDeviceConfig>", 36),
  };
  for (const std::string& body : bodies) {
    WriteFile(Home() + "/broken.xml", body);
    DeviceConfig config;
    // Set beforehand to show that a failed load still clears the configuration and does not keep
    // the old values.
    config.SetParameter(DeviceConfig::kPIN, 5);
    config.SetOSModule(Ghost("os", "1.0", -1));
    EXPECT_FALSE(config.LoadFromXML(Home().c_str(), "broken.xml")) << body;
    uint32_t value = 0;
    EXPECT_FALSE(config.GetParameter(DeviceConfig::kPIN, &value));
    EXPECT_FALSE(config.GetOSModule());
  }
  DeviceConfig config;
  EXPECT_FALSE(config.LoadFromXML(Home().c_str(), "nothing-here.xml"));
  EXPECT_FALSE(config.LoadForPIN(Home().c_str(), 1));
}

TEST(DeviceConfigFileLoad, StatusSetsServicesFromItsLowestBit) {
  // Only the lowest bit counts: 2 is binary 10 and gives false, 3 is 11 and gives true, and 0x11
  // is 17, which is odd. The text "x" reads as 0.
  struct Case {
    const char* services;
    bool present;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"3", true}, {"0x11", true}, {"x", false}};
  for (const Case& c : cases) {
    DeviceConfig config;
    bool result = false;
    Load(config, std::string("<status services=\"") + c.services + "\"/>", &result);
    // True for "x" too: the element has to be there, but its value need not be a number.
    EXPECT_TRUE(result);
    EXPECT_EQ(config.AreServicesPresent(), c.present) << c.services;
  }
}

TEST(XmlVersion, RootVersionAttribute) {
  uint64_t version = 0;
  EXPECT_TRUE(getXMLVersion("<list version=\"4.2.1\"><x/></list>", &version));
  // A version part takes 16 bits, the first one highest: 4, 2 and 1 fill the upper three and the
  // missing fourth is 0.
  EXPECT_EQ(version, 0x0004000200010000ull);
  // A root without the attribute is no error and gives version 0.
  EXPECT_TRUE(getXMLVersion("<list/>", &version));
  EXPECT_EQ(version, 0u);
  // The last part is 0x70, which is 112 in decimal.
  EXPECT_EQ(versionToString(0x0004000500000070ull), "4.5.0.112");

  LogCapture log;
  // A marker value, to show that a failed call leaves the output as it was.
  version = 9;
  EXPECT_FALSE(getXMLVersion("<list version=\"1\">", &version));
  EXPECT_EQ(version, 9u);
  ASSERT_EQ(log.Texts().size(), 1u);
  // rfind from position 0 tests that the message starts with this text; the column that follows is
  // left open.
  EXPECT_EQ(log.Texts()[0].rfind("Syntax error in xml data line 1, column ", 0), 0u);
  EXPECT_TRUE(log.FileHas("getXMLVersion", "Syntax error in xml data line"));
  EXPECT_FALSE(getXMLVersion(nullptr, &version));
}

}  // namespace
