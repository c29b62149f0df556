/*
 * Runs the loader's entry inside the test process and judges it by exit status, log lines, message
 * boxes and the files left on disk. A test first replaces the services it cares about or changes
 * the registry, then calls RunEntry with a command line, then reads what the fixture recorded. The
 * early-ending modes also check that `engines` is still 0, which tells them apart from runs that
 * go on to a load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EntryFixture.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/registry/Registry.h"

namespace entry_test {
namespace {

// Expected box texts are looked up by resource id, so the tests need no copy of the wording. The
// result of the load is dropped here.
std::string Text(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

TEST_F(EntryFixture, DescriptionDownloadEndsBeforeAnyLog) {
  int downloads = 0;
  services.downloadDescriptions = [&] { ++downloads; };
  // A log folder is named on purpose: its absence afterwards shows that the download mode ends
  // before the option has an effect.
  const std::string logs = Home() + "/logs";
  EXPECT_EQ(RunEntry({"/downloadxml", "/logDirectory", logs}), 0);
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_FALSE(std::filesystem::exists(logs));
  EXPECT_TRUE(LogFilesIn(Home()).empty());
  EXPECT_EQ(engines, 0);
}

TEST_F(EntryFixture, IndexBuildingAlwaysEndsWithOne) {
  std::string folder;
  bool force = false;
  services.buildIndices = [&](const std::string& f, bool fo) {  // the builder's failure is not looked at
    folder = f;
    force = fo;
  };
  // Status 1 is the normal end of this mode, not a failure, so callers can't read success from it.
  // "/reindex" also turns forcing on.
  EXPECT_EQ(RunEntry({"/reindex", "/indexdir", "/srv/idx"}), 1);
  EXPECT_EQ(folder, "/srv/idx");
  EXPECT_TRUE(force);
  EXPECT_TRUE(Logged("Creating package indices (forcing regeneration); index directory is \"/srv/idx\""));
  EXPECT_EQ(engines, 0);
}

TEST_F(EntryFixture, IndexBuildingWithoutDeviceManagerGoesOn) {
  // Without this registration a device run stops with a box; index building only logs "Unknown"
  // and carries on without one.
  platform::UnregisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str());
  bool built = false;
  services.buildIndices = [&](const std::string&, bool) { built = true; };
  EXPECT_EQ(RunEntry({"/index"}), 1);
  EXPECT_TRUE(built);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(Logged("QorDeviceManager Version: Unknown Path: Unknown"));
}

TEST_F(EntryFixture, MissingDeviceManagerEndsWithOne) {
  platform::UnregisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str());
  EXPECT_EQ(RunEntry({"/USB"}), 1);
  EXPECT_TRUE(Logged("QorDeviceManager Version: Unknown Path: Unknown"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Text(6290));
  // The comparison with resource 6290 would also hold if both texts were empty, so a phrase from
  // the message is checked too.
  EXPECT_NE(boxes[0].find("requires the Driftwhale Device Manager"), std::string::npos);
  EXPECT_EQ(engines, 0);
}

TEST_F(EntryFixture, OldCommonControlsEndWith255) {
  // The stub reports version 5.79 and returns true, so the run is turned away for the number and
  // not for a failed query.
  services.commonControlsVersion = [](uint32_t* major, uint32_t* minor, uint32_t* build) {
    *major = 5;
    *minor = 79;
    *build = 0;
    return true;
  };
  // The log keeps the signed result -1, while the process status carries its low eight bits: -1 &
  // 0xFF = 255.
  EXPECT_EQ(RunEntry({}), 255);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Text(6139));
  EXPECT_TRUE(Logged("Loader application exit: result = -1"));
  EXPECT_EQ(engines, 0);
}

TEST_F(EntryFixture, UnreadableConfigurationFileEndsWith255) {
  EXPECT_EQ(RunEntry({"/deviceconfigurationfile", "missing.xml"}), 255);
  // The name is logged before the read is tried, so both lines appear for a file that can't be
  // opened.
  EXPECT_TRUE(Logged("Reading device configuration file: missing.xml."));
  EXPECT_TRUE(Logged("Error reading device configuration file: missing.xml."));
  EXPECT_EQ(engines, 0);
}

TEST_F(EntryFixture, ConsoleUtilityModesGetTheDevice) {
  // Pairs a command line with the one call the recording utilities must see. The last row gives
  // two modes at once: "/nuke" wins over "/wipefs" although it comes second, and a single call is
  // made.
  struct Case {
    std::vector<std::string> arguments;
    std::string call;
  } cases[] = {
      {{"/dump", "f", "/port", "3"}, "dump f"},
      {{"/eventlog", "e"}, "eventlog e"},
      {{"/screenshot", "m", "s"}, "screenshot m s"},
      {{"/dir", "d"}, "dir d"},
      {{"/deviceinfo", "i"}, "deviceinfo i"},
      {{"/radio", "off"}, "radio off"},
      {{"/debugmode", "on"}, "debugmode on"},
      {{"/resettofactory"}, "reset"},
      {{"/nuke", "/runintel"}, "nuke intel"},
      {{"/wipefs", "/nuke"}, "nuke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The recorder outlives the case, so it is emptied for the size check below to count this run
    // alone.
    utilities.calls.clear();
    std::vector<std::string> arguments = c.arguments;
    const std::string logs = Home() + "/utility-logs";
    // Removing the folder first means that finding it later proves this run created it.
    std::filesystem::remove_all(logs);
    // Each case gets the same tail. The PIN is written in hex but names the log's subfolder in
    // decimal: 0x2A becomes "42".
    arguments.insert(arguments.end(), {"/pin", "0x2A", "/retainlog", "/logDirectory", logs});
    EXPECT_EQ(RunEntry(arguments), 42);
    ASSERT_EQ(utilities.calls.size(), 1u);
    EXPECT_EQ(utilities.calls[0], c.call);
    EXPECT_EQ(utilities.device.pin, 0x2Au);
    // A utility mode ends before "/retainlog" is looked at: its log goes.
    EXPECT_TRUE(std::filesystem::is_directory(logs + "/42"));
    EXPECT_TRUE(LogFilesIn(logs).empty());
  }
  utilities.calls.clear();
  // Repeated without a PIN, so that "/port" alone decides the device: serial, port 3, at the
  // default 115200 baud.
  RunEntry({"/dump", "f", "/port", "3"});
  EXPECT_EQ(utilities.device.kind, ConnectParams::kSerial);
  EXPECT_EQ(utilities.device.port, 3);
  EXPECT_EQ(utilities.device.baudRate, 115200);
  EXPECT_EQ(engines, 0);
}

TEST_F(EntryFixture, BannerInOrderWithSecretsRedacted) {
  RunEntry({"/servicebook", "0102AB", "/POLICY", "secret", "/bogus", "/dump", "out"});
  const auto lines = LogLines();
  std::vector<std::string> expected = {"Loader v", "QorDeviceManager Version: ", "RAZazIdu Version: ",
                                       "USB Driver Version: ", "Loader invoked as: \"Loader\"",
                                       "Loader arguments: \"/servicebook <redacted> /POLICY <redacted> /bogus /dump out\"",
                                       "One or more arguments unrecognized: \"/bogus\""};
  // Matches the expected texts as a subsequence: `at` moves on when a line holds the next text,
  // and other lines may stand between. If the "unrecognized" line came before the arguments line,
  // `at` would stop at 6 of 7.
  size_t at = 0;
  for (const std::string& line : lines)
    if (at < expected.size() && line.find(expected[at]) != std::string::npos) ++at;
  EXPECT_EQ(at, expected.size()) << "missing or out of order: " << (at < expected.size() ? expected[at] : "");
  EXPECT_TRUE(Logged(std::string("Path: ") + kStandInProgram));
  // The secrets are searched for in the whole log, since another line could repeat a value that
  // the arguments line hides.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("0102AB"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(EntryFixture, LogFolderFollowsTheDeviceAndAnUnkeptLogGoes) {
  // The subfolder is named after the device: PIN 5 gives "5", port 4 gives "_COM4_" and USB
  // without a PIN gives "USB".
  const std::string logs = Home() + "/L";
  RunEntry({"/dump", "f", "/logDirectory", logs, "/pin", "5"});
  EXPECT_TRUE(std::filesystem::is_directory(logs + "/5"));
  EXPECT_TRUE(LogFilesIn(logs).empty());  // not kept: gone after the stop

  // No utility mode is asked for here, so the run gets as far as "/keeplog" and the file stays.
  RunEntry({"/logDirectory", logs, "/port", "4", "/keeplog"});
  const auto com = LogFilesIn(logs + "/_COM4_");
  ASSERT_EQ(com.size(), 1u);
  EXPECT_EQ(std::filesystem::path(com[0]).filename().string().rfind("Loader-(", 0), 0u) << com[0];
  RunEntry({"/logDirectory", logs, "/USB", "/keeplog"});
  EXPECT_EQ(LogFilesIn(logs + "/USB").size(), 1u);
}

TEST_F(EntryFixture, RegistryKeepsTheLog) {
  HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", 0, nullptr, 0,
                                 win::KEY_WRITE, nullptr, &key, nullptr),
            0);
  // A RetainLog value of 1 stands in for "/retainlog", which the command line below leaves out.
  DWORD one = 1;
  win::RegSetValueExA(key, "RetainLog", 0, win::REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  win::RegCloseKey(key);
  const std::string logs = Home() + "/R";
  // An empty builder is enough: only the fate of the log matters in this test.
  services.buildIndices = [](const std::string&, bool) {};
  RunEntry({"/index", "/logDirectory", logs});
  EXPECT_EQ(LogFilesIn(logs).size(), 1u);
}

}  // namespace
}  // namespace entry_test
