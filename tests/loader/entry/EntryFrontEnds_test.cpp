/*
 * Runs command lines through the entry and checks which front end opens, in which invocation mode,
 * and which process status comes out. Results of wizards and servers are mapped to a small status,
 * while the html front end's result passes through as it is. The version check tests supply fake
 * packages whose state lives in the fixture, so it outlasts the object the entry creates for a run
 * and can be read afterwards. There the packages are asked first, then the update dialog, and only
 * some answers let the run go on to the wizard.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EntryFixture.h"
#include "device_config/DeviceConfig.h"

namespace entry_test {
namespace {

// Each pair is the engine's final result and the expected status. Different results can share one:
// 4100 ends as 1 just like 6, and 4020 as 3 just like 7, while 5 gives 2.
TEST_F(EntryFixture, WizardResultsBecomeTheStatus) {
  const int cases[][2] = {{0, 0}, {6, 1}, {4100, 1}, {7, 3}, {4020, 3}, {5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // Without clearing, the second round would compare {"wizard", "wizard"} with a single call.
    frontEnds.calls.clear();
    frontEnds.modesSeen.clear();
    frontEnds.wizardResult = c[0];
    EXPECT_EQ(RunEntry({"/USB"}), c[1]);
    EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"wizard"});
    EXPECT_EQ(frontEnds.modesSeen, std::vector<int>{2});
    EXPECT_TRUE(Logged("Invoking interactive wizard UI"));
    // The log carries the raw result, not the status: 4100 is logged as 4100 although the process
    // ends with 1.
    EXPECT_TRUE(Logged("Interactive wizard UI completed: result = " + std::to_string(c[0])));
  }
  EXPECT_EQ(frontEnds.lastCaption, "USB");
}

// A bare "/forceload" opens the forced load form in mode 0. With a number, as in "/forceload 3",
// the ordinary wizard opens instead.
TEST_F(EntryFixture, ForcedLoadWizardOnlyWithoutANumber) {
  const std::string logs = Home() + "/F";
  frontEnds.wizardResult = 6;
  EXPECT_EQ(RunEntry({"/forceload", "/logDirectory", logs}), 1);
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"forced wizard"});
  EXPECT_EQ(frontEnds.modesSeen, std::vector<int>{0});
  EXPECT_TRUE(Logged("ForceLoad operation in effect: retaining log file"));
  EXPECT_TRUE(Logged("Forceload UI completed: result = 6"));
  // The log survives without "/retainlog", because the forced load alone is enough to keep it.
  EXPECT_EQ(LogFilesIn(logs).size(), 1u);  // kept

  frontEnds.calls.clear();
  EXPECT_EQ(RunEntry({"/forceload", "3"}), 1);
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"wizard"});
}

TEST_F(EntryFixture, OtherFrontEndsAndTheirModes) {
  // Two rows show limits: "/switchdevicemode 5" is handed on as kind 0, the same as giving no
  // number, and "/newui" does not take an rpc server run away from the server while no host is
  // available.
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> calls;
    int mode;
    int status;
  } cases[] = {
      {{"/servermode", "cs"}, {"forceload server cs"}, 1, 3},
      {{"/rpcservermode", "cs", "12"}, {"rpc server cs 12"}, 7, 3},
      {{"/rpcservermode", "cs", "12", "/newui"}, {"rpc server cs 12"}, 7, 3},
      {{"/switchdevicemode", "2"}, {"switch 2"}, 6, 1},
      {{"/switchdevicemode", "5"}, {"switch 0"}, 6, 1},
      {{"/uncappdir", "\\\\srv\\apps"}, {"wizard"}, 4, 1},
  };
  // The two results map to different statuses, 7 to 3 and 6 to 1, so the status also shows whether
  // the server's or the wizard's result was used.
  frontEnds.serverResult = 7;
  frontEnds.wizardResult = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    frontEnds.calls.clear();
    frontEnds.modesSeen.clear();
    EXPECT_EQ(RunEntry(c.arguments), c.status);
    EXPECT_EQ(frontEnds.calls, c.calls);
    // Stops the test before modesSeen[0] would read from an empty vector.
    ASSERT_FALSE(frontEnds.modesSeen.empty());
    EXPECT_EQ(frontEnds.modesSeen[0], c.mode);
  }
  frontEnds.calls.clear();
  // The switch now asks for the loader, so a second front end runs in the same entry call, with
  // afterDeviceSwitch set in its options.
  frontEnds.switchAsksForLoader = true;
  RunEntry({"/switchdevicemode"});
  EXPECT_EQ(frontEnds.calls, (std::vector<std::string>{"switch 0", "wizard after switch"}));
}

// Two conditions lead to the html front end: "/newui" on the command line and an available host.
// The recorded line is the arguments joined by spaces, without the program name.
TEST_F(EntryFixture, TheHtmlFrontEndsResultIsNotMapped) {
  frontEnds.hostAvailable = true;
  EXPECT_EQ(RunEntry({"/newui", "/pin", "5"}), 77);
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"html /newui /pin 5"});
  // The front ends hear of the engine around the run; a run without one
  // tells them nothing.
  EXPECT_EQ(frontEnds.engineEvents, (std::vector<std::string>{"built", "html", "ending"}));
  frontEnds.engineEvents.clear();
  RunEntry({"/downloadxml"});
  EXPECT_TRUE(frontEnds.engineEvents.empty());
  // The same switch without a host falls back to the ordinary wizard.
  frontEnds.hostAvailable = false;
  frontEnds.calls.clear();
  RunEntry({"/newui"});
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"wizard"});
}

// The front end only posts messages and returns, so the two entries in pretranslated show that the
// entry itself pumped them, in order. The result still reaches the status: 4020 becomes 3, as with
// the modal wizard.
TEST_F(EntryFixture, TheModelessWizardRunsUnderTheEntrysLoop) {
  frontEnds.modelessMessages = {win::WM_USER + 7, win::WM_USER + 8};
  frontEnds.wizardResult = 4020;
  EXPECT_EQ(RunEntry({"/nonmodal"}), 3);
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"modeless wizard"});
  EXPECT_EQ(frontEnds.modesSeen, std::vector<int>{3});
  EXPECT_EQ(frontEnds.pretranslated, (std::vector<UINT>{win::WM_USER + 7, win::WM_USER + 8}));
  EXPECT_TRUE(Logged("Invoking interactive wizard UI (non-modal)"));

  // A software share turns mode 3 into 5, as it turns 2 into 4 for the modal wizard. Only the
  // modes are compared after this run, so the other vectors may keep the first run's entries.
  frontEnds.modesSeen.clear();
  RunEntry({"/nonmodal", "/uncappdir", "\\\\srv\\apps"});
  EXPECT_EQ(frontEnds.modesSeen, std::vector<int>{5});
  EXPECT_TRUE(Logged("UNC software share: \"\\\\srv\\apps\""));
}

TEST_F(EntryFixture, TheEngineGetsTheDeviceAndTheOptions) {
  Loader::Arguments seen;
  // Copies the arguments for the checks after the run, and still has to return an engine built on
  // the rig's environment for the entry to use.
  makeEngine = [&](const Loader::Arguments& arguments) {
    seen = arguments;
    return std::make_unique<Loader>(rig.Environment(), arguments);
  };
  frontEnds.wizardResult = 0;
  RunEntry({"/port", "3", "/pin", "0x2A", "/GUID", "{g}", "/nojvm", "/wipefs", "/noportcheck", "/appdir", "/a",
            "/historydir", Home() + "/h", "/cacheDirectory", "/c", "/invoker", "desktop"});
  EXPECT_EQ(engines, 1);
  EXPECT_EQ(seen.applicationFolder, "/a");
  EXPECT_EQ(seen.historyFolder, Home() + "/h");
  EXPECT_EQ(seen.cacheFolder, "/c");
  EXPECT_TRUE(seen.wipeOnly);
  EXPECT_FALSE(seen.portCheck);
  // "/invoker desktop" arrives as the number 2.
  EXPECT_EQ(seen.invoker, 2);
  // The test does not create this folder itself; after the run it has to exist.
  EXPECT_TRUE(std::filesystem::is_directory(Home() + "/h"));
}

// The log starts in "L/USB" because no PIN is known yet. The wizard then sets PIN 42, and after
// the run both the log and the backup have to lie in "L/42".
TEST_F(EntryFixture, KeptFilesMoveIntoTheLearnedPinsFolder) {
  const std::string logs = Home() + "/L";
  const std::string backup = Home() + "/LoaderBackup-(2026-12-18).vorq";
  std::ofstream(backup) << "backup";
  std::filesystem::create_directories(logs + "/42");
  // Occupies the backup's name in the target folder, so the move has to pick another one.
  std::ofstream(logs + "/42/LoaderBackup-(2026-12-18).vorq") << "earlier";
  // The wizard learns the PIN and keeps a backup.
  class Learning : public RecordingFrontEnds {
   public:
    std::string backupFile;
    // The base call comes first, so the call and the result are recorded as usual.
    void RunLoaderWizard(Loader& engine, const WizardOptions& options) override {
      RecordingFrontEnds::RunLoaderWizard(engine, options);
      // Changes a copy and sets it back, so the other connection parameters stay as they were.
      ConnectParams learned = engine.GetConnectParams();
      learned.pin = 42;
      engine.SetConnectParams(learned);
      // Tells the engine about the backup, which is how the entry learns that this file has to
      // move along with the log.
      engine.SetSecondaryLogFile(backupFile);
    }
  } learning;
  learning.backupFile = backup;
  services.frontEnds = &learning;
  EXPECT_EQ(RunEntry({"/logDirectory", logs, "/retainlog", "/USB"}), 0);
  EXPECT_EQ(LogFilesIn(logs + "/42").size(), 1u);  // the log moved
  EXPECT_TRUE(LogFilesIn(logs + "/USB").empty());
  // The free name is made by putting "-1" before the extension, and the file that was there first
  // keeps its content.
  std::ifstream earlier(logs + "/42/LoaderBackup-(2026-12-18).vorq"), moved(logs + "/42/LoaderBackup-(2026-12-18)-1.vorq");
  std::string a, b;
  earlier >> a;
  moved >> b;
  EXPECT_EQ(a, "earlier");
  EXPECT_EQ(b, "backup");
  EXPECT_FALSE(std::filesystem::exists(backup));

  // With "/pin" nothing moves: the log already lies in the PIN's folder.
  std::ofstream(backup) << "backup";
  // The wizard reports PIN 42 in this run too, yet the log stays in "L/5" and the backup stays
  // where it was written.
  EXPECT_EQ(RunEntry({"/logDirectory", logs, "/retainlog", "/pin", "5"}), 0);
  EXPECT_EQ(LogFilesIn(logs + "/5").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(backup));
}

// Answers the entry's questions about packages from State and notes most of the steps. The two
// dependency queries are answered without being recorded.
class FakePackages : public VersionCheckPackages {
 public:
  // Held by the fixture and used by reference, because the entry gets a new FakePackages from the
  // factory and the test needs the answers and calls afterwards.
  struct State {
    bool saved = false;
    uint32_t savedHardwareId = 0x1010400;
    int dependencies = 2;
    bool needsChange = true;
    std::vector<std::string> calls;
  };
  explicit FakePackages(State& state) : state_(state) {}
  // When nothing is saved the configuration is left untouched. Otherwise parameter 1 receives the
  // hardware id, which comes back later in the install call.
  bool LoadSavedConfiguration(const std::string&, uint32_t, DeviceConfig& config) override {
    state_.calls.push_back("load");
    if (!state_.saved) return false;
    config.SetParameter(1, state_.savedHardwareId);
    return true;
  }
  bool SaveConfiguration(const DeviceConfig&, const std::string&) override {
    state_.calls.push_back("save");
    // A save makes later loads succeed, also in a following run of the same test.
    state_.saved = true;
    return true;
  }
  // Records the length of the text, not its bytes: "0A0B" on the command line is decoded to two
  // bytes, which gives "install 16843776 2".
  bool InstallDevicePackageConfiguration(uint32_t hardwareId, uint32_t, const std::string& text) override {
    state_.calls.push_back("install " + std::to_string(hardwareId) + " " + std::to_string(text.size()));
    return true;
  }
  void LoadRegisteredPackages(DeviceConfig&, int) override { state_.calls.push_back("registered"); }
  void SelectPackageSources(DeviceConfig&) override { state_.calls.push_back("sources"); }
  void ComputeDeviceChanges(DeviceConfig&) override { state_.calls.push_back("changes"); }
  int UpdatePackageDependencyCount() override { return state_.dependencies; }
  bool AnyDependencyNeedsChange() override { return state_.needsChange; }

 private:
  State& state_;
};

class VersionCheckFixture : public EntryFixture {
 protected:
  // The base SetUp runs first, so the factory set here is the one the entry finds.
  void SetUp() override {
    EntryFixture::SetUp();
    services.versionCheckPackages = [this](const PackageDatabaseArguments&) {
      return std::make_unique<FakePackages>(packages);
    };
  }
  FakePackages::State packages;
};

TEST_F(VersionCheckFixture, NothingToCheck) {
  EXPECT_EQ(RunEntry({"/vercheck"}), 64);  // no PIN
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5"}), 64);  // no saved configuration, no device named
  EXPECT_TRUE(frontEnds.calls.empty());
}

// Answer 1 in the version check dialog ends the run with 70 before the update dialog opens. Answer
// 0 lets it go on to that dialog, where answer 2 ends it with 68.
TEST_F(VersionCheckFixture, TheVersionCheckDialogMustBeCompleted) {
  packages.saved = true;
  frontEnds.versionCheckAnswer = 1;
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5", "/forceload", "2", "/deviceconfiguration", "0A0B"}), 70);
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"vercheck saved"});

  frontEnds.calls.clear();
  frontEnds.versionCheckAnswer = 0;
  frontEnds.updateAnswer = 2;
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5", "/forceload", "2", "/deviceconfiguration", "0A0B"}), 68);
  EXPECT_EQ(frontEnds.calls, (std::vector<std::string>{"vercheck saved", "update 2"}));
  // Searches the list, so the order of the other package steps is left open.
  EXPECT_NE(std::find(packages.calls.begin(), packages.calls.end(), "install " + std::to_string(0x1010400) + " 2"),
            packages.calls.end());
}

// A dependency count of -1 or 0 ends with 65. A positive count whose packages need no change ends
// with 66. Neither case shows a dialog.
TEST_F(VersionCheckFixture, PackagesDecide) {
  packages.saved = true;
  packages.dependencies = -1;
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5"}), 65);
  packages.dependencies = 0;
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5"}), 65);
  packages.dependencies = 3;
  packages.needsChange = false;
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5"}), 66);
  EXPECT_TRUE(frontEnds.calls.empty());
}

// For 8085 and 1 the named device decides: with "/USB" the run goes on and ends with the wizard's
// 0, without it the status is 72 or 67. Answer 2 ends with 68 even when a device is named.
TEST_F(VersionCheckFixture, TheUpdateDialogsAnswers) {
  packages.saved = true;
  struct Case {
    int answer;
    bool usb;
    int status;
    bool goesOn;
  } cases[] = {{2, true, 68, false},  {8085, true, 0, true},  {8085, false, 72, false},
               {1, true, 0, true},    {1, false, 67, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    frontEnds.calls.clear();
    frontEnds.updateAnswer = c.answer;
    std::vector<std::string> arguments{"/vercheck", "/pin", "5"};
    if (c.usb) arguments.push_back("/USB");
    EXPECT_EQ(RunEntry(arguments), c.status);
    // Searches for the wizard, because the update dialog's call stands in the same list.
    const bool wizard = std::find(frontEnds.calls.begin(), frontEnds.calls.end(), "wizard") != frontEnds.calls.end();
    EXPECT_EQ(wizard, c.goesOn);
  }
}

// Nothing is saved for PIN 5, but "/USB" names a device, so the check runs instead of ending with
// 64. The configuration is then saved, and update answer 1 leads on to the wizard, whose result 0
// is the status.
TEST_F(VersionCheckFixture, ANamedDeviceIsCheckedAndSaved) {
  frontEnds.versionCheckAnswer = 0;
  frontEnds.updateAnswer = 1;
  EXPECT_EQ(RunEntry({"/vercheck", "/pin", "5", "/USB", "/forceload"}), 0);
  EXPECT_EQ(frontEnds.calls[0], "vercheck forced");
  EXPECT_NE(std::find(packages.calls.begin(), packages.calls.end(), "save"), packages.calls.end());
  EXPECT_TRUE(Logged("Invoking version checking UI"));
  EXPECT_TRUE(Logged("Version checking UI completed; result = 0"));
}

}  // namespace
}  // namespace entry_test
