// The ARM programmer without a device: its error texts, engine log level,
// notifier callbacks, the identity the Java VM reports, and the load checks
// that need no engine.
#include "programmers/arm/ARMProgrammer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "cfp/model/CFP.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/ImageGenerator.h"
#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "device_config/TestModule.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "programmers/modules/ModuleVersion.h"
#include "programmers/support/RecordingProgrammerSink.h"

namespace {

using cfp_test::Bytes;
using cfp_test::Record;

// Fetches a program string by its resource id, so that an expectation follows the string table
// instead of repeating its wording. SetUp must have registered the strings first; the result of
// the lookup is not checked here.
std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// Compares whole captured lines, so an expected text has to be complete. Use HasPart where only a
// fragment is known.
bool Has(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.Texts())
    if (line == text) return true;
  return false;
}

// Substring search over the captured lines. It suits proving absence, since it rules a message out
// whatever count or ending follows the fragment.
bool HasPart(LogCapture& log, const std::string& part) {
  for (const std::string& line : log.Texts())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Holds a programmer that is never connected to a device. The sink is declared before the
// programmer, so it is destroyed after it and the raw pointer set in SetUp stays valid for the
// programmer's whole life.
class ARMProgrammerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterProgramStrings());
    programmer_.sink = &sink_;
  }

  RecordingProgrammerSink sink_;
  ARMProgrammer programmer_;
};

TEST_F(ARMProgrammerTest, ErrorTextsCarryTheCodeAndTheAdviceOfTheirRow) {
  // The texts are compared byte for byte, so the mixed "\n\r" and "\n" breaks are part of what is
  // expected.
  const std::string advice =
      "\n\r\n\rPlease try the following:\n\r- Disconnect your device and restart your computer.\n- Restart the "
      "loading process.";
  struct Case {
    int code;
    std::string text;
  };
  // The code is printed as eight upper-case hex digits: 77 becomes 0x0000004D, and -1 becomes
  // 0xFFFFFFFF because it is shown as an unsigned 32-bit value. Where a row has advice, the code
  // stands between the sentence and the advice. Code 57 lies between two codes that share a text
  // and still gets the unspecified one, so rows are matched singly and not as a range.
  const std::vector<Case> cases = {
      {77, "Unspecified error encountered [A:0x0000004D]"},
      {33, "Device communications error encountered. [A:0x00000021]" + advice},
      {14, "Device communications error encountered. [A:0x0000000E]" + advice},
      {42, "Device communications error encountered. [A:0x0000002A]" + advice},
      {27, "The digital signature on the system software is missing or invalid.  [A:0x0000001B]"},
      {28, "The digital signature on the system software is missing or invalid.  [A:0x0000001C]"},
      {56, Text(6384) + " [A:0x00000038]"},
      {58, Text(6384) + " [A:0x0000003A]"},
      {8, "A newer version of the Sorvane is required to load the system software on this device [A:0x00000008]"},
      {18, "File access error encountered [A:0x00000012]"},
      {67, "This system software is not designed for the connected device [A:0x00000043]"},
      {21, "This system software is not designed for the connected device [A:0x00000015]"},
      {22, "No system software is present: filesystem information cannot be saved [A:0x00000016]"},
      {25, "The requested operation is not permitted on a secured device [A:0x00000019]"},
      {-1, "Unspecified error encountered [A:0xFFFFFFFF]"},
      {57, "Unspecified error encountered [A:0x00000039]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ARMProgrammer::GetErrorText(c.code, true), c.text) << c.code;
  // Without the code, the bracketed part goes together with the space before it, while the advice
  // stays.
  EXPECT_EQ(ARMProgrammer::GetErrorText(33, false), "Device communications error encountered." + advice);
  EXPECT_EQ(ARMProgrammer::GetErrorText(24, false), "The RAM image is not valid");
}

TEST_F(ARMProgrammerTest, OnlyCodes33To42AreLostConnections) {
  // Runs three codes past each end of the range, so a bound that is off by one shows up at 32 or
  // 43.
  for (int code = 30; code <= 45; ++code) {
    // The marker text shows whether the call wrote to the hint; a code outside the range must
    // leave it alone.
    std::string hint = "untouched";
    const bool lost = code >= 33 && code <= 42;
    EXPECT_EQ(ARMProgrammer::IsConnectionError(code, &hint), lost) << code;
    EXPECT_EQ(hint, lost ? Text(6403) : "untouched") << code;
  }
  // The hint is optional: a null pointer is accepted even for a code that would fill it.
  EXPECT_TRUE(ARMProgrammer::IsConnectionError(37, nullptr));
  // A search with rfind from position 0 is a prefix test. It also proves that string 6403 is not
  // empty; otherwise the comparisons in the loop could pass with two empty strings.
  EXPECT_EQ(Text(6403).rfind("The Sorvane could not connect to your Driftwhale", 0), 0u);
}

// A setting of 0 or 6 is taken as it is, while 7, 100 and a missing value all give level 3. The
// setting has to be in the registry before Initialize, which is where it is read.
TEST_F(ARMProgrammerTest, TheEngineLogLevelComesFromTheUserSettingBelow7) {
  struct Case {
    std::optional<DWORD> setting;
    int level;
  };
  for (const Case& c : {Case{std::nullopt, 3}, Case{7, 3}, Case{100, 3}, Case{6, 6}, Case{0, 0}}) {
    RegKey key;
    ASSERT_TRUE(key.Open(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", true, win::KEY_ALL_ACCESS));
    // The result of the deletion is ignored, because the value may not exist when the first case
    // runs.
    if (c.setting)
      ASSERT_TRUE(key.SetDWORD("CFPLogLevel", *c.setting));
    else
      key.DeleteValue("CFPLogLevel");
    LogCapture log;
    ARMProgrammer programmer;
    EXPECT_EQ(programmer.Initialize(), 0);
    EXPECT_EQ(programmer.EngineLogLevel(), c.level);
    EXPECT_TRUE(Has(log, "Setting cfp log level: " + std::to_string(c.level)));
  }
  // Removes the last case's setting, so that programmers initialized by later tests start from the
  // default level.
  RegKey key;
  ASSERT_TRUE(key.Open(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", true, win::KEY_ALL_ACCESS));
  key.DeleteValue("CFPLogLevel");
}

TEST_F(ARMProgrammerTest, EngineLinesAboveTheLevelAreDroppedWhileLoggingIsOn) {
  {
    // This programmer was never initialized, yet lines at 3 pass and lines at 4 are dropped, so
    // level 3 already holds before Initialize. The block ends this capture before the second one
    // starts.
    LogCapture log;
    // The callbacks are called through the Notifier base, which is the interface the engine is
    // handed.
    QOR_CFP::Notifier& notifier = programmer_;
    notifier.Log(3, "engine line at 3");
    notifier.Log(4, "engine line at 4");
    EXPECT_TRUE(Has(log, "engine line at 3"));
    EXPECT_FALSE(Has(log, "engine line at 4"));
    EXPECT_TRUE(log.FileHas("ARMProgrammer", "engine line at 3"));
  }
  RegKey key;
  ASSERT_TRUE(key.Open(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", true, win::KEY_ALL_ACCESS));
  ASSERT_TRUE(key.SetDWORD("CFPLogLevel", 0));
  ARMProgrammer quiet;
  ASSERT_EQ(quiet.Initialize(), 0);
  // The setting is deleted before the line is logged. Had Log read the registry again, it would
  // find the default level 3 and let the line through, so the test also shows that the level is
  // kept from Initialize.
  key.DeleteValue("CFPLogLevel");
  LogCapture log;
  static_cast<QOR_CFP::Notifier&>(quiet).Log(1, "engine error line");
  EXPECT_FALSE(Has(log, "engine error line"));
}

TEST_F(ARMProgrammerTest, ProgressGoesToTheSinkWithTheStageCaption) {
  QOR_CFP::Notifier& notifier = programmer_;
  // Stages 1 and 7 have no caption but must still be reported, with an empty message. The step is
  // 40 plus the stage, so a report that is lost or out of order is noticed.
  const int stages[] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int stage : stages) notifier.Progress(stage, 40 + stage, -1);
  const auto progress = sink_.Progress();
  ASSERT_EQ(progress.size(), 8u);
  const std::vector<std::string> captions = {"Connecting to boot ROM", "", "Connected to boot ROM",
                                             "Uploading RAM image", "Erasing applications", "Reading system information",
                                             "Loading system software", ""};
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].kind, 4);
    EXPECT_EQ(progress[i].currentStep, 40 + static_cast<int>(i));
    // The -1 passed as the third argument does not reach the sink; the total is 100 for these
    // stages.
    EXPECT_EQ(progress[i].totalSteps, 100);
    EXPECT_EQ(progress[i].message, captions[i]) << i;
  }
  // Without a sink a progress call is dropped quietly. The count stays at 8 because the recorder
  // is no longer told.
  programmer_.sink = nullptr;
  notifier.Progress(0, 1, -1);
  EXPECT_EQ(sink_.Progress().size(), 8u);
}

TEST_F(ARMProgrammerTest, PasswordRequestsWithoutPresetGoToTheSink) {
  QOR_CFP::Notifier& notifier = programmer_;
  // One scripted answer for each of the three calls made while the sink is attached: a real
  // password, an empty one and none at all.
  sink_.ScriptPasswords({std::string("secret"), std::string(""), std::nullopt});
  const char* answer = notifier.GetPassword(7);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "secret");
  // Empty and null answers give up.
  EXPECT_EQ(notifier.GetPassword(6), nullptr);
  EXPECT_EQ(notifier.GetPassword(5), nullptr);
  const auto requests = sink_.Requests();
  // The two requests that gave up are counted as well, since the sink was asked before the answer
  // was judged. The engine's argument arrives as attemptsLeft, 7 for the first call, while
  // maximumAttempts is 0.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].maximumAttempts, 0);
  EXPECT_EQ(requests[0].attemptsLeft, 7);
  programmer_.sink = nullptr;
  // With nobody to ask, the answer is null, the same as a refusal.
  EXPECT_EQ(notifier.GetPassword(4), nullptr);
}

TEST_F(ARMProgrammerTest, TheJavaVMIdentityAllowsPlanningWithoutABootromConnection) {
  // Bootrom metrics for hardware id 0x505, the same id that is passed to SetDeviceIdentity. They
  // are the source of the flash parameters checked further down.
  Record metrics = cfp_test::BootromMetrics(0x60007, 0x00000505);
  LogCapture log;
  programmer_.SetDeviceIdentity(0x00000505, 150, ModuleVersion("4.1.0.9"), metrics.data(),
                                static_cast<uint32_t>(metrics.size()), nullptr, 0);
  EXPECT_TRUE(Has(log, "Bootrom information as reported by JVM"));
  uint32_t value = 0;
  ASSERT_EQ(programmer_.GetHardwareID(&value), 0);
  EXPECT_EQ(value, 0x505u);
  ASSERT_EQ(programmer_.GetVendorID(&value), 0);
  EXPECT_EQ(value, 150u);
  EXPECT_FALSE(programmer_.IsConnected());
  // The ids are answered from the stored identity, but reading the configuration needs a real
  // connection and so gives 9.
  EXPECT_EQ(programmer_.ReadConfiguration(), 9);

  DeviceConfig config;
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  ASSERT_NE(config.GetOSModule(), nullptr);
  EXPECT_EQ(config.GetOSModule()->GetType(), DeviceModule::kArm);
  EXPECT_TRUE(config.GetParameter(DeviceConfig::kUnusedSectors, &value));
  EXPECT_TRUE(config.GetParameter(DeviceConfig::kPhysicalFlashSizeKB, &value));
  // The sector size is left unset even with metrics, so a caller has to check the result of
  // GetParameter before using the value.
  EXPECT_FALSE(config.GetParameter(DeviceConfig::kBytesPerSector, &value));

  // Without bootrom metrics the configuration has no flash summary.
  programmer_.SetDeviceIdentity(0x00000505, 150, ModuleVersion("4.1.0.9"), nullptr, 0, nullptr, 0);
  // A fresh configuration is needed here, because parameters from the first call would still be in
  // the old one. The missing flash size shows that a second SetDeviceIdentity replaces the earlier
  // metrics and does not merge with them.
  DeviceConfig bare;
  ASSERT_EQ(programmer_.GetDeviceConfig(bare), 0);
  EXPECT_NE(bare.GetOSModule(), nullptr);
  EXPECT_FALSE(bare.GetParameter(DeviceConfig::kPhysicalFlashSizeKB, &value));
  // No device OS metrics: no companion version.
  EXPECT_EQ(programmer_.GetCompanionVersion(&value), 2);
}

TEST_F(ARMProgrammerTest, InstanceIsMadeOnceAndLogsTheEngineVersion) {
  LogCapture log;
  int result = -1;
  ARMProgrammer* first = ARMProgrammer::GetInstance(&result);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(result, 0);
  // Resetting to -1 shows that the result is written on each call, also when the instance already
  // exists.
  result = -1;
  EXPECT_EQ(ARMProgrammer::GetInstance(&result), first);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Has(log, "Using cfp v3.9.0.119"));
  ARMProgrammer::ReleaseInstance();
  // The new address is not compared with the old one, since the allocator may hand out the same
  // memory again. The result pointer may be null.
  ARMProgrammer* second = ARMProgrammer::GetInstance(nullptr);
  ASSERT_NE(second, nullptr);
  ARMProgrammer::ReleaseInstance();
}

// --- Load checks that need no engine ----------------------------------------------

std::shared_ptr<ARMModule> StoredOS(const char* name, const char* version = "4.1.0.9") {
  // Describes an OS module by name, version and hardware id only. The path does not exist, so no
  // image is loaded and the module has nothing to write.
  return std::make_shared<ARMModule>("/nonexistent/os.bin", name, version, 0x505, nullptr, nullptr, 0, 0, false);
}

// Two OS modules, or none, make each entry point return 10. A ghost module beside two OS modules
// gives the same code, but the line about the module count is not logged.
TEST_F(ARMProgrammerTest, ATargetNeedsExactlyOneARMModule) {
  DeviceConfig two;
  two.AddModule(StoredOS("a.bin"));
  two.AddModule(StoredOS("b.bin"));
  DeviceConfig none;
  none.AddModule(MakeModule(DeviceModule::kJava, "app"));
  DeviceConfig ghost;
  ghost.AddModule(StoredOS("a.bin"));
  ghost.AddModule(MakeModule(DeviceModule::kGhost, ""));
  ghost.AddModule(StoredOS("b.bin"));
  struct Case {
    DeviceConfig* target;
    const char* logged;
  };
  for (const Case& c : {Case{&two, "(2)"}, Case{&none, "(0)"}, Case{&ghost, nullptr}}) {
    LogCapture log;
    LoadCheckResult check;
    LoaderTaskList tasks;
    std::vector<DeviceModule*> modules;
    // Starts as true so that a reset by Load would be noticed; a refused target must leave the
    // caller's outputs as they were.
    bool lost = true;
    std::string hint = "untouched";
    EXPECT_EQ(programmer_.CheckLoad(*c.target, check, false, false), 10);
    EXPECT_EQ(programmer_.AddLoadTasks(*c.target, false, false, tasks, &modules), 10);
    EXPECT_EQ(programmer_.Load(*c.target, false, false, &lost, &hint), 10);
    EXPECT_TRUE(check.problems.empty());
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(modules.empty());
    EXPECT_TRUE(lost);
    EXPECT_EQ(hint, "untouched");
    EXPECT_TRUE(programmer_.lastError.empty());
    const std::string line =
        std::string("internal configuration assertion failure: invalid OS module count ") + (c.logged ? c.logged : "");
    if (c.logged) {
      EXPECT_TRUE(Has(log, line + " in package"));
    } else {
      // Searches for the fragment because the ghost case must not log the message with any count.
      EXPECT_FALSE(HasPart(log, "invalid OS module count"));
    }
  }
}

TEST_F(ARMProgrammerTest, AWipeOfTheApplicationAreaAlwaysAddsTheSystemTask) {
  DeviceConfig empty;
  LoaderTaskList tasks;
  std::vector<DeviceModule*> modules;
  // The third argument asks for the wipe. With it even an empty configuration succeeds with task
  // {21, 0}, though there is no module to report.
  EXPECT_EQ(programmer_.AddLoadTasks(empty, false, true, tasks, &modules), 0);
  EXPECT_EQ(tasks, (LoaderTaskList{{21, 0}}));
  EXPECT_TRUE(modules.empty());
  // A module whose file was never read has nothing to write.
  DeviceConfig stored;
  stored.AddModule(StoredOS("a.bin"));
  // Drops the task left by the first call, so that the emptiness checked below belongs to the
  // second one.
  tasks.clear();
  EXPECT_EQ(programmer_.AddLoadTasks(stored, false, false, tasks, nullptr), 10);
  EXPECT_TRUE(tasks.empty());
}

// OS metrics whose package version text is `version`.
Record PackageMetrics(const char* version) {
  // The word at offset 176 holds 400, the offset at which the 16-byte version text begins. Both
  // have to be set for the text to be found.
  return cfp_test::OsMetrics(0x30011, 0x00000505).U32(176, 400).Text(400, version, 16);
}

// An OS image file whose metrics carry the package version text.
std::string OsImageFile(const std::string& name, const char* version) {
  // Patches a generated image instead of building one by hand. The metrics start at 0x100 in the
  // image, so the offset word goes to 0x1B0 and the version text to 0x290.
  cfp_test::OsImageSpec spec;
  Bytes image = cfp_test::MakeOsImage(spec);
  const Record metrics = PackageMetrics(version);
  for (size_t i = 176; i < 180; ++i) image[0x100 + i] = metrics.data()[i];
  for (size_t i = 0; i < 16; ++i) image[0x100 + 400 + i] = metrics.data()[400 + i];
  // Has to come after both patches, because the changed bytes would no longer match the checksum
  // made with the image.
  cfp_test::FixCrc(image);
  // LOADER_HOME must be set, as a std::string cannot be built from a null pointer.
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/" + name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return path;
}

TEST_F(ARMProgrammerTest, TheOSTheDeviceHoldsIsNotWrittenAgain) {
  const Record device = PackageMetrics("5.0.0.100");
  // Only OS metrics are given, with no bootrom metrics: the decision below needs just the version
  // the device holds.
  programmer_.SetDeviceIdentity(0x00000505, 0, ModuleVersion("5.0.0.100"), nullptr, 0, device.data(),
                                static_cast<uint32_t>(device.size()));
  auto same = std::make_shared<ARMModule>(OsImageFile("same.bin", "5.0.0.100").c_str());
  // Without a loaded image AddLoadTasks would give 10, as it does for a stored module, and the
  // test would not reach the version comparison.
  ASSERT_TRUE(same->IsImageLoaded());
  ASSERT_EQ(same->GetVersion().Text(), "5.0.0.100");
  DeviceConfig target;
  target.AddModule(same);
  LoaderTaskList tasks;
  std::vector<DeviceModule*> modules;
  EXPECT_EQ(programmer_.AddLoadTasks(target, false, false, tasks, &modules), 0);
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(modules.empty());
  // No engine at all: the load ends before it would touch the device.
  EXPECT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 0);
  // Wiping the application area still needs the device.
  EXPECT_EQ(programmer_.Load(target, false, true, nullptr, nullptr), 9);

  auto newer = std::make_shared<ARMModule>(OsImageFile("newer.bin", "5.0.0.101").c_str());
  DeviceConfig newerTarget;
  newerTarget.AddModule(newer);
  EXPECT_EQ(programmer_.AddLoadTasks(newerTarget, false, false, tasks, &modules), 0);
  EXPECT_EQ(tasks, (LoaderTaskList{{21, 0}}));
  EXPECT_EQ(modules, (std::vector<DeviceModule*>{newer.get()}));
  // Now there is something to write, so the load gets as far as needing a connection and fails
  // with 9.
  EXPECT_EQ(programmer_.Load(newerTarget, false, false, nullptr, nullptr), 9);
}

}  // namespace
