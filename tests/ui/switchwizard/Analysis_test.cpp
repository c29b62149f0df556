// The analyses of the two configurations and the restore planning, on the
// scripted package database's journal: the old device's preparation, the
// applications the backup takes along, the new device's system-software
// check, and the plan made again with the old device's descriptor.

#include <regex>

#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/switchwizard/pages/PageMigrationReadConfig.h"

namespace {

// The tail of the journal from the first call equal to `first`, so a test can compare an exact
// sequence without listing what came before. When the call is absent the result is empty and such
// a comparison fails.
std::vector<std::string> From(const std::vector<std::string>& calls, const std::string& first) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == first) return std::vector<std::string>(calls.begin() + static_cast<long>(i), calls.end());
  return {};
}

bool HasAttribute(const std::string& xml, const std::string& element, const std::string& name,
                  const std::string& value) {
  // All three strings go into the pattern unescaped, so a caller must escape special characters
  // itself, as in "1\\.0". The [^>]* keeps the match inside one tag, and the opening "<" keeps
  // "Configuration" from matching within "DevicePackageConfiguration". An empty value matches only
  // an attribute that is present and empty.
  const std::regex pattern("<" + element + "[^>]*\\b" + name + "=\"" + value + "\"");
  return std::regex_search(xml, pattern);
}

class AnalysisTest : public SwitchWizardTest {
 protected:
  void SetUp() override {
    SwitchWizardTest::SetUp();
    Make();
    // Drops whatever making the wizard journaled, so the tests can compare the whole list of calls
    // with an exact sequence.
    Calls().clear();
  }
  // A line of the log after its first `from` lines holds `text`.
  bool LoggedSince(size_t from, const std::string& text) {
    // The log grows over the whole test, so a table-driven test notes the line count before each
    // case and searches only from there. Otherwise a line from an earlier case would satisfy a
    // later one.
    std::vector<UiLogCapture::Line> lines = log.Lines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].text.find(text) != std::string::npos) return true;
    return false;
  }
  // Only the kind differs between the problems made here, and the tests below vary it to see which
  // ones validation accepts.
  LoadProblem Problem(int kind) {
    LoadProblem problem;
    problem.kind = kind;
    problem.text = "p";
    return problem;
  }
};

TEST_F(AnalysisTest, TheOldDeviceIsPreparedAndItsPinKept) {
  engine->SetConnectParams(Usb(0x2A3B4C5D));
  engine->Config().SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  EXPECT_TRUE(wizard->AnalyzeOldConfiguration());
  EXPECT_EQ(wizard->m_oldDevicePin, 0x2A3B4C5Du);
  // The whole journal is compared, so an extra, missing or reordered database call fails the test.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"DescribeDeviceModules", "MatchPackagesToGroups", "PreserveDeviceModules",
                                               "SelectAllPackages"}));
  EXPECT_TRUE(log.Has("Analyze old device's configuration", 20));
  EXPECT_TRUE(log.Has("Old device configuration:"));
}

TEST_F(AnalysisTest, TheBackupTakesTheDevicesOwnApplicationsWhenChosen) {
  rig.packages->buildResulting = [](DeviceConfig& config) {
    for (const char* name : {"a", "b", "c"})
      config.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create(name, 0)));
  };
  // Of the built groups a, b and c, only a and c are in this set, so b must drop out of the
  // transferred list. The "old" entry put there beforehand must vanish too: the list is replaced,
  // not appended to.
  rig.packages->packageNameSet = {"a", "c"};
  engine->SetBackupOtaApplicationsChoice(true);
  wizard->m_transferredApps = {"old"};
  EXPECT_TRUE(wizard->ValidateBackupData());
  EXPECT_EQ(wizard->m_transferredApps, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(log.Has("Validate backup data", 20));
  // The engine's configuration is left alone.
  EXPECT_TRUE(engine->GetDeviceConfig().GetModuleGroups().empty());
  // Without the choice the validation still succeeds, but it empties the list left by the first
  // half of the test instead of keeping a and c.
  engine->SetBackupOtaApplicationsChoice(false);
  EXPECT_TRUE(wizard->ValidateBackupData());
  EXPECT_TRUE(wizard->m_transferredApps.empty());
}

TEST_F(AnalysisTest, TheNewDevicesSystemPackagesDecideWhetherUpdatesAreOffered) {
  struct Case {
    std::vector<int> states;  // of the system packages below the root
    const char* line;         // null: none of the two lines
    // `planned` says whether the restore planning runs, `answer` what AnalyzeNewConfiguration
    // returns. In this table they are opposites: true comes back only when the updates are left to
    // be offered and no plan is made.
    bool planned, answer;
  } cases[] = {
      {{}, nullptr, true, false},
      {{3, 4}, "Update system apps are available for the new device", true, false},
      {{3}, "Update system apps are available for the new device", false, true},
      {{2}, "Update system apps are available for the new device", false, true},
      {{1, 1}, "Ignore system apps having same version numbers", true, false},
      {{1, 4}, "Ignore system apps having lower version numbers", true, false},
  };
  for (const Case& c : cases) {
    const size_t from = log.Lines().size();
    rig.packages->changes.clear();
    for (int state : c.states) rig.packages->changes.push_back(SystemPackage(state));
    // Packages further down and packages of no system kind do not count.
    rig.packages->changes.push_back(SystemPackage(3, 1));
    LoaderPackageDatabase::PackageChange plain;
    plain.kind = 4;
    rig.packages->changes.push_back(plain);
    EXPECT_EQ(wizard->AnalyzeNewConfiguration(), c.answer) << c.states.size();
    EXPECT_TRUE(LoggedSince(from, "Analyze new device's configuration"));
    EXPECT_TRUE(LoggedSince(from, "Current primary device configuration:"));
    if (c.line) {
      EXPECT_TRUE(LoggedSince(from, c.line)) << c.line;
    }
    // rfind with position 0 tests for a prefix. Together with the next check it makes the two
    // kinds of line exclude each other, and a null line demands that neither was logged.
    EXPECT_EQ(LoggedSince(from, "Update system apps"), c.line && std::string(c.line).rfind("Update", 0) == 0);
    EXPECT_EQ(LoggedSince(from, "Ignore system apps"), c.line && std::string(c.line).rfind("Ignore", 0) == 0);
    EXPECT_EQ(LoggedSince(from, "Validate restore data"), c.planned) << c.states.size();
  }
}

TEST_F(AnalysisTest, ValidationProblemsOfTheNewPlanStillPlanTheRestore) {
  rig.packages->changes = {SystemPackage(3)};
  // State 3 alone makes the analysis answer true without planning, as the table above shows. With
  // a problem of kind 7 the same package gives false, no update line and a restore plan, so the
  // problems take precedence over the offer.
  rig.programmers->java.validateProblems = {Problem(7)};
  EXPECT_FALSE(wizard->AnalyzeNewConfiguration());
  EXPECT_TRUE(log.Has("Validate restore data"));
  EXPECT_FALSE(log.Has("Update system apps"));
  EXPECT_EQ(wizard->m_loadProblems.size(), 1u);
}

TEST_F(AnalysisTest, TheRestorePlanRebuildsTheDatabaseWithTheKeptDescriptor) {
  engine->SetInvoker(2);
  engine->SetOtaListPath("/private/2A3B4C5D.alx");
  rig.packages->packageNames = {"a"};
  rig.packages->groupNames = {"grp"};
  rig.packages->buildResulting = [](DeviceConfig& config) {
    config.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create("planned", 0)));
  };
  rig.packages->systemReserve = std::make_pair(12u, 34u);
  // One name for each way a transferred application is resolved: "a" is a known package, "grp" a
  // known group, and "zz" is neither. The journal below must show them as selected package,
  // selected group and skipped, in the order of this list.
  wizard->m_transferredApps = {"a", "grp", "zz"};
  EXPECT_TRUE(wizard->ValidateRestoreData());
  EXPECT_TRUE(log.Has("Validate restore data", 20));
  // The order matters here: the configuration is set before the sources are read, the kept
  // descriptor is loaded before the sources are selected, and the device's modules are matched
  // before the transferred names are selected. Building the resulting configuration comes last, so
  // it sees all the selections.
  EXPECT_EQ(From(Calls(), "SetDevicePackageConfiguration"),
            (std::vector<std::string>{"SetDevicePackageConfiguration", "InitPackageSources", "Reload 0x0 2",
                                      "LoadPackageFile /private/2A3B4C5D.alx", "SelectPackageSources",
                                      "DescribeDeviceModules", "MatchPackagesToGroups", "PreserveDeviceModules",
                                      "SelectAllPackages", "Select package a", "Select group grp", "Skip zz",
                                      "BuildResultingDeviceConfig"}));
  // Planning must not leave its callback behind in the database, which outlives the call.
  EXPECT_EQ(rig.packages->callback, nullptr);
  ASSERT_EQ(wizard->m_newConfig.GetModuleGroups().size(), 1u);
  EXPECT_STREQ(wizard->m_newConfig.GetModuleGroups()[0]->GetName(), "planned");
  // The system package's reserved blocks (a configuration of no family).
  uint32_t reserved = 0;
  EXPECT_TRUE(wizard->m_newConfig.GetParameter(DeviceConfig::kReserved1K, &reserved));
  // The first number of the reserve pair set above, 12, is the one that must arrive under this
  // parameter.
  EXPECT_EQ(reserved, 12u);
  EXPECT_FALSE(log.Has("Failed to add package source"));

  // The basic configuration: one file-share source without a path.
  ASSERT_EQ(wizard->restoreTexts.size(), 1u);
  const std::string& text = wizard->restoreTexts[0];
  EXPECT_TRUE(HasAttribute(text, "DevicePackageConfiguration", "version", "1\\.0"));
  EXPECT_TRUE(HasAttribute(text, "source", "type", "FILESHARE"));
  EXPECT_TRUE(HasAttribute(text, "source", "path", ""));
  EXPECT_EQ(text.find("REGISTRY"), std::string::npos);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"id", "BasicConfiguration"}, {"systemversion", "0"}, {"hardware", "0"}, {"type", "open"}})
    EXPECT_TRUE(HasAttribute(text, "Configuration", name, value)) << name;
  // Either spelling of an empty element is accepted, so the test does not depend on how the XML is
  // written out.
  EXPECT_TRUE(std::regex_search(text, std::regex("<system\\s*/>|<system>\\s*</system>")));
}

TEST_F(AnalysisTest, OnlyTolerableProblemsLetTheRestorePlanPass) {
  struct Case {
    std::vector<int> kinds;
    // Kind 11 is tolerated however often it occurs, but a single 7 beside it refuses the plan, and
    // so does 12 alone.
    bool accepted;
  } cases[] = {{{}, true}, {{11, 11}, true}, {{11, 7}, false}, {{12}, false}};
  for (const Case& c : cases) {
    rig.programmers->java.validateProblems.clear();
    for (int kind : c.kinds) rig.programmers->java.validateProblems.push_back(Problem(kind));
    EXPECT_EQ(wizard->ValidateRestoreData(), c.accepted) << c.kinds.size();
    // Tolerated problems are kept as well as refused ones. The count equals that of the current
    // case, going 0, 2, 2, 1, so each validation replaces the earlier list instead of adding to
    // it.
    EXPECT_EQ(wizard->m_loadProblems.size(), c.kinds.size());
  }
}

TEST_F(AnalysisTest, AConfigurationThatCannotBeMadeOnlyValidatesThePlanBefore) {
  // With the configuration refused, no database call may happen, yet validation still runs and
  // decides the answer: kind 11 passes and kind 3 fails.
  wizard->refuseConfiguration = true;
  rig.programmers->java.validateProblems = {Problem(11)};
  EXPECT_TRUE(wizard->ValidateRestoreData());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(wizard->m_loadProblems.size(), 1u);
  rig.programmers->java.validateProblems = {Problem(3)};
  EXPECT_FALSE(wizard->ValidateRestoreData());
}

TEST_F(AnalysisTest, AMissingDescriptorIsLoggedAndThePlanGoesOn) {
  // No path kept (the set-up flow, or nothing transferred).
  EXPECT_TRUE(wizard->ValidateRestoreData());
  EXPECT_TRUE(log.Has("Failed to add package source backed from the old device. Reason: \"3\"", 10));
  // Without a path the file load is not even tried, so reason 3 does not come from the database;
  // planning still runs through to its last step.
  for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("LoadPackageFile", 0), std::string::npos);
  EXPECT_EQ(Calls().back(), "BuildResultingDeviceConfig");
  // A kept file that is gone: the database's reason.
  engine->SetOtaListPath("/gone/1.alx");
  rig.packages->loadPackageFileResult = false;
  // Differs from the 3 logged above, which shows that the database's own reason is passed on once
  // a load has been tried.
  rig.packages->loadPackageFileReason = 2;
  EXPECT_TRUE(wizard->ValidateRestoreData());
  EXPECT_TRUE(log.Has("Failed to add package source backed from the old device. Reason: \"2\"", 10));
  EXPECT_EQ(Calls().back(), "BuildResultingDeviceConfig");
}

TEST_F(AnalysisTest, TheSetUpFlowTransfersNothing) {
  Make(1);
  Calls().clear();
  // State 1 offers no update, so the analysis goes on to plan the restore, which is where the
  // missing descriptor is logged.
  rig.packages->changes = {SystemPackage(1)};
  EXPECT_FALSE(wizard->AnalyzeNewConfiguration());
  EXPECT_TRUE(wizard->m_transferredApps.empty());
  EXPECT_EQ(wizard->m_oldDevicePin, 0u);
  EXPECT_TRUE(log.Has("Failed to add package source backed from the old device. Reason: \"3\"", 10));
  // The trailing space matters: it catches "Select package" and "Select group" but not
  // "SelectAllPackages" or "SelectPackageSources", which are part of ordinary planning.
  for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("Select ", 0), std::string::npos) << call;
}

}  // namespace

namespace {

// --- The read-configuration page ---

TEST_F(SwitchWizardTest, TheReadConfigurationPageReadsWithItsTasksShown) {
  Open();
  ConnectEngine();
  wizard->SetCurSelId(7035);
  EXPECT_EQ(Buttons(), 0u);
  LoaderTaskList tasks;
  engine->GetOperationTasks(lop_readcfg, tasks);
  const auto& rows = wizard->ReadConfig().ProgressDisplay().Rows();
  // The display must hold one row per task the engine lists for this operation; the first row is
  // then used to follow a progress report.
  ASSERT_EQ(rows.size(), tasks.size());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].taskType, tasks[0].taskId);
  auto* record = new LoaderProgress;
  record->taskId = tasks[0].taskId;
  // Worker joins its thread before returning, so the report has been made by the time
  // ProcessEvents runs what it queued for the window.
  Worker([&] { wizard->Progress(lop_readcfg, record); });
  ProcessEvents();
  // (The read itself reports too.)
  EXPECT_NE(rows[0].state, ProgressUIUpdateHelper::kPending);
  Settle();
  EXPECT_TRUE(rig.programmers->journal.Contains("Java ReadConfiguration") ||
              rig.programmers->journal.Contains("Java GetDeviceConfig"));
}

TEST_F(SwitchWizardTest, AReadThatDoesNotStartEndsOnTheFinalPage) {
  // Not connected.
  Open();
  wizard->SetCurSelId(7035);
  // Selecting the read page ends on the final page within the same call, with no events processed
  // in between. The code tells the causes apart: 5 when not connected, 2 when no thread can be
  // started.
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 5);
  // No thread.
  Open();
  // Connected first, since otherwise the read would end with code 5 before a thread is asked for.
  ConnectEngine();
  *rig.refuseThreads = true;
  wizard->SetCurSelId(7035);
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 2);
  *rig.refuseThreads = false;
}

}  // namespace
