// The forced load's new configuration on the engine's test rig: the plan's
// top-level packages, the programmers' problems, the file system that must
// shrink, the erase reasons and the backup.

#include <optional>

#include "device_config/PackageItem.h"
#include "ui/support/EngineDialogFixture.h"
#include "ui/wizard/configuration/NewConfiguration.h"

namespace {

// Calls SetupNewConfiguration with a scripted package plan and scripted problems, then checks its
// answer, the result code, the log, the erase reasons and the sectors of the configuration it
// made. The fixture connects a device first, since the plan is judged against it. One engine and
// one log serve every row of the table, so each row clears the erase reasons and searches only the
// log lines written after it began.
LoaderPackageDatabase::PackageChange Package(bool system, int kind) {
  LoaderPackageDatabase::PackageChange package;
  package.name = system ? "Core" : "App";
  package.system = system;
  package.kind = kind;
  return package;
}

class NewConfigurationTest : public EngineDialogTest {
 protected:
  void SetUp() override { ConnectFirst(); }  // an ARM device
};

TEST_F(NewConfigurationTest, ThePlanAndTheProblemsDecideTheNewConfiguration) {
  struct Case {
    const char* name;
    std::vector<LoaderPackageDatabase::PackageChange> packages;
    std::vector<LoadProblem> problems;
    std::optional<uint32_t> total;  // TotalSectors of the new configuration
    bool ready;
    int result;
    const char* line;  // a log line it writes, or null
    uint32_t areaReasons, dataReasons;
    // An empty value means that the row does not check the parameter, not that the parameter must
    // be missing.
    std::optional<uint32_t> thunk = std::nullopt, apps = std::nullopt, fileSystem = std::nullopt;
  };
  const std::vector<LoaderPackageDatabase::PackageChange> app = {Package(false, PackageItem::kUpdated)};
  // Used with and without a total. Out of 1000 sectors it leaves 100 for the file system, under
  // the minimum of 150, so the load is refused.
  const LoadProblem shrink900(LoadProblem::kNoAppSectors, 900, nullptr, nullptr);
  // Not ready with result 0 means there is nothing to do, and not ready with 7 means the load
  // cannot work. A system downgrade stops everything, even with an application to add. For
  // sectors, 1000 - 800 leaves 200, which is enough and is stored; 1000 - 1100 gives -100, so the
  // sum must be signed; and without a total it starts from 0 and gives -900.
  const Case cases[] = {
      {"no package", {}, {}, {}, false, 0, "System is up to date: No changes required", 0, 0},
      {"nothing changes", {Package(false, 0), Package(false, PackageItem::kRemoved)}, {}, {}, false, 0,
       "System is up to date: No changes required", 0, 0},
      {"system downgrade first", {Package(true, PackageItem::kDowngraded), Package(false, PackageItem::kAdded)}, {}, {},
       false, 0, "System downgrade: no changes required", 0, 0},
      {"application update", app, {}, {}, true, 0, "Erase Reasons:  AppArea=0x0000; AppData: 0x0000", 0, 0},
      {"system install", {Package(true, PackageItem::kAdded)}, {}, {}, true, 0,
       "Erase Reasons:  AppArea=0x0040; AppData: 0x0004", 0x40, 0x04},
      {"thunk and warning", app,
       {LoadProblem(LoadProblem::kThunkResize, 12, nullptr, nullptr),
        LoadProblem(LoadProblem::kLowDataSpace, 3, nullptr, nullptr)},
       {}, true, 0, nullptr, 0x40, 0, 12u},
      {"too small", app, {shrink900}, 1000u, false, 7,
       "Configuration is unworkable: filesystem too small (apps require it be reduced to 100, minimum is 150", 0, 0},
      {"shrinks", app, {LoadProblem(LoadProblem::kNoAppSectors, 800, nullptr, nullptr)}, 1000u, true, 0, nullptr, 0,
       0x02, std::nullopt, 800u, 200u},
      {"more than the device has", app, {LoadProblem(LoadProblem::kNoAppSectors, 1100, nullptr, nullptr)}, 1000u,
       false, 7,
       "Configuration is unworkable: filesystem too small (apps require it be reduced to -100, minimum is 150", 0, 0},
      {"no total", app, {shrink900}, std::nullopt, false, 7,
       "Configuration is unworkable: filesystem too small (apps require it be reduced to -900, minimum is 150", 0, 0},
      {"an error", app, {LoadProblem(LoadProblem::kNotResolved, 0, nullptr, nullptr)}, {}, false, 7, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mask 255 clears the low eight bits, which include all the reasons the table expects.
    // Without this a row would inherit those of the row before.
    Engine().SetAppAreaEraseReason(255, false);
    Engine().SetAppDataEraseReason(255, false);
    rig.packages->changes = c.packages;
    rig.programmers->java.validateProblems = c.problems;
    // The minimum of 150 is the same for every row. The total is left unset when the row has none,
    // which is how the -900 case comes about.
    rig.packages->buildResulting = [&c](DeviceConfig& config) {
      if (c.total) config.SetParameter(DeviceConfig::kTotalSectors, *c.total);
      config.SetParameter(DeviceConfig::kMinFileSysSectors, 150);
    };
    const size_t lines = log.Lines().size();
    DeviceConfig made;
    // No row expects -1, so a result that was not written is noticed.
    int result = -1;
    EXPECT_EQ(SetupNewConfiguration(Engine(), made, &result), c.ready);
    EXPECT_EQ(result, c.result);
    if (c.line) {
      bool found = false;
      const auto all = log.Lines();
      // The search starts at this row's first line, because the first two rows expect the same
      // text and the second would otherwise pass on the line of the first.
      for (size_t i = lines; i < all.size(); ++i) found = found || all[i].text == c.line;
      EXPECT_TRUE(found) << c.line;
    }
    EXPECT_EQ(Engine().GetAppAreaEraseReasons(), c.areaReasons);
    EXPECT_EQ(Engine().GetAppDataEraseReasons(), c.dataReasons);
    auto expectParameter = [&made](int id, std::optional<uint32_t> wanted) {
      if (!wanted) return;
      uint32_t value = 0;
      EXPECT_TRUE(made.GetParameter(id, &value)) << id;
      EXPECT_EQ(value, *wanted) << id;
    };
    expectParameter(DeviceConfig::kThunkSectors, c.thunk);
    expectParameter(DeviceConfig::kAppSectors, c.apps);
    expectParameter(DeviceConfig::kFileSysSectors, c.fileSystem);
  }
  // The table compares only texts. This adds that the refusal is logged at level 1.
  EXPECT_TRUE(log.Has("Configuration is unworkable: filesystem too small (apps require it be reduced to 100, minimum is 150", 1));
}

TEST_F(NewConfigurationTest, ABackupThatIsPossibleAndNeededIsRequested) {
  Engine().GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  // The changing system package makes the backup needed, and the flag set above makes it possible.
  // Both must hold for the request.
  rig.packages->changes = {Package(true, PackageItem::kUpdated)};
  // Set to true beforehand, so that the false expected below shows that the request has reset it.
  Engine().SetBackupWithPassword(true);
  DeviceConfig made;
  int result = -1;
  ASSERT_TRUE(SetupNewConfiguration(Engine(), made, &result));
  EXPECT_TRUE(log.Has("Backup Support Available: yes; Backup Required: yes", 20));
  EXPECT_TRUE(log.Has("Requesting Backup/Restore", 20));
  EXPECT_TRUE(Engine().GetBackupChoice());
  EXPECT_FALSE(Engine().IsBackupWithPassword());
  EXPECT_TRUE(Engine().IsFullBackup());
  // The database was prepared and its device-only packages selected.
  EXPECT_EQ(rig.packages->calls,
            (std::vector<std::string>{"Reload 0x4001503 0", "SelectPackageSources", "DescribeDeviceModules",
                                      "MatchPackagesToGroups", "PreserveDeviceModules", "SelectAllPackages",
                                      "BuildResultingDeviceConfig"}));
  EXPECT_TRUE(log.Has("Current device configuration:"));
}

}  // namespace
