// The read-configuration page and the read's outcome: the read's tasks and
// its start, the back-level check on the package plan, the configuration
// saved and logged, and a read that does not start.

#include <filesystem>

#include "foundation/threads/SyncEvent.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/PageFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageReadConfig.h"

namespace {

// Drives the wizard's read page with a scripted device and scripted packages, and checks which
// page follows and what the read leaves in the history folder and the log. The connection record
// and the rig's hooks are set before the connection or load that uses them starts. Tests that
// follow a read to its next page wait until the read timer is armed and then fire it by hand. A
// hook that holds a worker is released before the test waits for the threads to end.
class ReadConfigPageTest : public PageTest {
 protected:
  // The engine connects (as from the port page) and the sheet goes on to
  // the read.
  void ConnectAndRead() {
    ConnectParams usb;
    usb.kind = ConnectParams::kUsb;
    usb.pin = 0x2A0F31;
    Engine(Arguments()).SetConnectParams(usb);
    ScriptJavaConnect();
    // The wizard opens before the device connects, so that it is there to take the completed
    // connection on to page 7009.
    Open();
    ASSERT_EQ(engine->ConnectDevice(), 1);
  }
  // The engine connected before the wizard exists.
  void Connected() {
    ConnectParams usb;
    usb.kind = ConnectParams::kUsb;
    usb.pin = 0x2A0F31;
    Engine(Arguments()).SetConnectParams(usb);
    ScriptJavaConnect();
    // The recorder takes the sink's place while no wizard exists. It is a local, so the engine has
    // to drop it before this function returns, and the wait for ended threads comes first so that
    // no worker still reports to it.
    RecordingLoaderSink recorder;
    engine->SetSink(&recorder);
    ASSERT_EQ(engine->ConnectDevice(), 1);
    ASSERT_EQ(recorder.WaitForCompletion(0), 0);
    ASSERT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
    engine->SetSink(nullptr);
  }
  Loader::Arguments Arguments() {
    std::filesystem::create_directories(History());
    Loader::Arguments arguments;
    arguments.historyFolder = History().string();
    return arguments;
  }
  // LOADER_HOME must be set, since a path cannot be built from a null pointer.
  static std::filesystem::path History() { return std::filesystem::path(std::getenv("LOADER_HOME")) / "history"; }
  static LoaderPackageDatabase::PackageChange Package(const char* name, bool system, int kind) {
    LoaderPackageDatabase::PackageChange package;
    package.name = name;
    package.system = system;
    package.kind = kind;
    return package;
  }
};

TEST_F(ReadConfigPageTest, ActivationListsTheReadsTasksAndStartsIt) {
  SyncEvent release(true, false);
  // Holds the read at its start, so that the page can be examined while the read is still running.
  rig.programmers->java.onRead = [&] { release.Wait(60000); };
  ConnectAndRead();
  ASSERT_TRUE(WaitUntil([&] { return rig.programmers->journal.Contains("Java ReadConfiguration"); }));
  EXPECT_EQ(wizard->CurrentDialogId(), 7009);
  EXPECT_EQ(wizard->WizButtons(), 0u);
  const auto& rows = wizard->ReadConfig().Progress().Rows();
  ASSERT_EQ(rows.size(), 3u);
  // The task types run on from 12 to 14 but the captions do not: row 2 is type 14 with string
  // 6297, hence the table.
  const int captions[] = {6113, 6114, 6297};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].taskType, 12 + i);
    EXPECT_EQ(rows[i].label.Text(), StringTextW(captions[i])) << i;
    EXPECT_TRUE(rows[i].label.IsVisible());
  }
  EXPECT_FALSE(wizard->ReadConfig().control(8044).IsVisible());
  release.Set();
  ASSERT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
  // The hook refers to the local event, so it is taken out before the event goes away.
  rig.programmers->java.onRead = nullptr;
}

TEST_F(ReadConfigPageTest, AfterTheReadThePlanChoosesTheBackLevelOrTheApplicationPage) {
  struct Case {
    const char* name;
    bool system, bothFlags;
    int page;
  } cases[] = {
      {"system downgrade", true, false, 7016},
      {"other downgrade", false, false, 7010},
      {"forced downgrade", true, true, 7010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new engine and wizard and an empty call list; otherwise the calls
    // compared below would begin with those of the case before.
    wizard.reset();
    engine.reset();
    rig.packages->calls.clear();
    rig.packages->changes = {Package("Core", c.system, 4), Package("Mail", false, 3)};
    rig.packages->downgradeForced = c.bothFlags;
    ConnectAndRead();
    // The end of the read only arms the timer; the page changes when the timer fires.
    ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), LoaderWizard::kReadConfigTimer).has_value(); }));
    ASSERT_TRUE(timers.Fire(wizard->Handle(), LoaderWizard::kReadConfigTimer));
    EXPECT_EQ(wizard->CurrentDialogId(), c.page);
    // The preparation comes first (the application page then lists the
    // packages).
    rig.packages->calls.resize(std::min<size_t>(rig.packages->calls.size(), 5));
    EXPECT_EQ(rig.packages->calls, (std::vector<std::string>{"Reload 0x4001503 0", "SelectPackageSources",
                                                             "DescribeDeviceModules", "MatchPackagesToGroups",
                                                             "PreserveDeviceModules"}));
  }
  // The configuration read is kept under its PIN's name and logged.
  EXPECT_TRUE(std::filesystem::exists(History() / "2756401.xml"));
  EXPECT_TRUE(log.Has("Device Configuration:"));
}

TEST_F(ReadConfigPageTest, WithoutAHistoryFolderTheConfigurationIsNotKept) {
  ConnectParams usb;
  usb.kind = ConnectParams::kUsb;
  usb.pin = 0x2A0F31;
  Engine().SetConnectParams(usb);
  ScriptJavaConnect();
  Open();
  ASSERT_EQ(engine->ConnectDevice(), 1);
  ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), LoaderWizard::kReadConfigTimer).has_value(); }));
  ASSERT_TRUE(timers.Fire(wizard->Handle(), LoaderWizard::kReadConfigTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7010);
  // An empty folder joined with the file name would give a relative path, so the current folder is
  // where a wrongly kept file would turn up.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "2756401.xml"));
  EXPECT_TRUE(log.Has("No history folder: the device configuration is not kept", 10));
}

TEST_F(ReadConfigPageTest, AReadThatDoesNotStartEndsOnTheFinalPage) {
  SyncEvent release(true, false);
  // Set before LoadPackages, whose worker stops here and keeps the engine busy.
  rig.packages->onSelect = [&] { release.Wait(60000); };
  Connected();
  // The engine still loads its packages when the read is asked for.
  ASSERT_EQ(engine->LoadPackages(), 0);
  Open();
  wizard->SetCurSelId(7009);
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  // One activation: the refused start must not bring up the final page a second time.
  EXPECT_EQ(wizard->FinalResult().Activations(), 1);
  EXPECT_EQ(wizard->FinalResult().Result(), Loader::kLaunchBusy);
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kText).Text(), StringTextW(6093));
  release.Set();
  ASSERT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
  rig.packages->onSelect = nullptr;
}

}  // namespace
