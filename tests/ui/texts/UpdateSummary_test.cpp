/*
 * Checks the summary shown before an update: its text, and the flag bits that tell the caller
 * which steps it found. BuildUpdateSummary compares the current configuration with the planned one
 * and also reads the engine's choices and the package database. The tests set those three sources
 * through the fixture and then call Summary. A derived fixture adds groups and modules to both
 * configurations to test the lists of items that will be removed.
 */
#include "ui/texts/UpdateSummary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "device_config/TestModule.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"

namespace {

// The engine with the state the summary reads within reach.
class SummaryEngine : public Loader {
 public:
  using Loader::Loader;
  // Hands out the engine's own configuration by reference, so a test's change is seen by the next
  // summary. It is separate from the fixture's current and planned.
  DeviceConfig& Config() { return deviceConfig; }
  void SetActivated(bool on) { deviceActivated = on; }
  void SetBackupMode(int mode) { backupMode = mode; }
  void SetPlan(bool retrieval, bool radio) {
    plan.retrieval = retrieval;
    plan.radio = radio;
  }
  void SetMailProvisioning(bool on) { mailProvisioningEnabled = on; }
};

class UpdateSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterProgramStrings());
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    arguments.languageId = 0x409;
    engine = std::make_unique<SummaryEngine>(rig.Environment(), arguments);
  }

  // Builds the text afresh from the fixture's state on each call, so a test can change one setting
  // and compare again. The flags are written to the caller's variable.
  std::string Summary(uint32_t* flags) {
    std::string text;
    BuildUpdateSummary(current, planned, &text, *engine, *engine->GetPackageDatabase(), flags);
    return text;
  }
  // A null description leaves the group without one, which makes the lists fall back to its name.
  // The raw pointer from Create ends up in the shared pointer that is returned.
  static DeviceConfig::GroupPtr Group(const char* name, const char* description, std::vector<const char*> members) {
    MorrowkitModuleGroup* group = MorrowkitModuleGroup::Create(name, 0);
    // Stored under the primary language, as the summary looks it up.
    if (description) group->AddDescription(0x009, description);
    for (const char* member : members) group->AddModule(member);
    return DeviceConfig::ShareGroup(group);
  }

  LogCapture log;
  // Declared before the engine and so destroyed after it, since the engine is built on the rig's
  // environment.
  EngineTestRig rig;
  std::unique_ptr<SummaryEngine> engine;
  DeviceConfig current, planned;
};

TEST_F(UpdateSummaryTest, NothingToDoSaysSo) {
  // Starting from 99 shows that the summary writes 0 itself when there is nothing to do.
  uint32_t flags = 99;
  EXPECT_EQ(Summary(&flags), "No actions are required.\r\n");
  EXPECT_EQ(flags, 0u);
  std::string text;
  GetUpdateSummaryText(&text, *engine, *engine->GetPackageDatabase(), current, planned);
  EXPECT_EQ(text, "No actions are required.\r\n");
}

TEST_F(UpdateSummaryTest, DataSpaceChangeIsCountedIn64BitsOfBytes) {
  // Fewer application sectors leave more room for data: going from 100 to 90 at 1024 bytes frees
  // 10240 bytes, shown as 10 K. The last case multiplies 4294967295 by itself, which just fits in
  // 64 unsigned bits, and dividing by 1024 gives 18014398501093376.
  const struct {
    uint32_t now, then, bytesPerSector;
    const char* line;
  } cases[] = {
      {100, 90, 1024, "Application data space will be increased by 10 K bytes.\r\n\r\n"},
      // Small sectors still count: 512 bytes times 10 sectors are 5 K.
      {100, 90, 512, "Application data space will be increased by 5 K bytes.\r\n\r\n"},
      {90, 100, 2048, "Application data space will be decreased by 20 K bytes.\r\n\r\n"},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, "Application data space will be decreased by 18014398501093376 K bytes.\r\n\r\n"},
  };
  for (const auto& c : cases) {
    current.SetParameter(DeviceConfig::kAppSectors, c.now);
    planned.SetParameter(DeviceConfig::kAppSectors, c.then);
    planned.SetParameter(DeviceConfig::kBytesPerSector, c.bytesPerSector);
    uint32_t flags = 0;
    EXPECT_EQ(Summary(&flags), c.line);
    // The same bit is set whether the space grows or shrinks; only the text tells the direction.
    EXPECT_EQ(flags, 0x1000u);
  }
}

TEST_F(UpdateSummaryTest, BackupLineFollowsTheRunAndTheDevice) {
  engine->Config().SetBackupRestoreEnabled(true);
  engine->SetBackupChoice(true);
  uint32_t flags = 0;
  EXPECT_EQ(Summary(&flags), "Application data will be backed up and restored.\r\n\r\n");
  // Two bits are joined here: 0x2 goes with the backup and 0x400000 with the restore. The
  // restore-only run below keeps just the second.
  EXPECT_EQ(flags, 0x400002u);

  engine->SetActivated(true);
  EXPECT_EQ(Summary(&flags),
            "Application data will be backed up and restored.\r\n\r\n"
            "Your device will be reactivated after updating your software\r\n\r\n");

  // In modes 6 and 8 the data is only restored. The reactivation line goes as well, although the
  // device is still marked as activated.
  engine->SetInvocationMode(6);
  EXPECT_EQ(Summary(&flags), "Application data will be restored.\r\n\r\n");
  EXPECT_EQ(flags, 0x400000u);
  engine->SetInvocationMode(8);
  EXPECT_EQ(Summary(&flags), "Application data will be restored.\r\n\r\n");

  // Not possible: backup disabled, damaged applications, no database access.
  engine->SetInvocationMode(7);
  // From here each obstacle is set alone and undone before the next, so every check shows that
  // this one obstacle is enough to stop the backup.
  engine->SetBackupMode(1);
  EXPECT_EQ(Summary(&flags), "No actions are required.\r\n");
  engine->SetBackupMode(0);
  engine->SetAppAreaEraseReason(0x04, true);
  Summary(&flags);
  // Only the backup and restore bits are looked at, because erasing the application area may set
  // other bits.
  EXPECT_EQ(flags & 0x400002u, 0u);
  engine->SetAppAreaEraseReason(0x04, false);
  engine->Config().SetBackupRestoreEnabled(false);
  EXPECT_EQ(Summary(&flags), "No actions are required.\r\n");
}

TEST_F(UpdateSummaryTest, PlannedStepsAddTheirLinesInOrder) {
  engine->SetMailProvisioning(true);
  engine->SetPlan(true, false);
  engine->SetRadioLoadChoice(true);
  // This erase reason adds no line of its own: the text below has three lines, for mail, retrieval
  // and radio.
  engine->SetAppDataEraseReason(0x02, true);
  uint32_t flags = 0;
  EXPECT_EQ(Summary(&flags),
            "Email message service and policy information will be updated.\r\n\r\n"
            "Retrieve wirelessly delivered applications.\r\n\r\n"
            "Radio software will be loaded.\r\n\r\n");
  EXPECT_EQ(flags, 0x1800000u | 0x4u | 0x100u | 0x100000u);

  engine->SetMailProvisioning(false);
  // The radio line now comes from the plan while the user's choice is off, so either of them is
  // enough. Mail and retrieval are off and lose their lines.
  engine->SetPlan(false, true);
  engine->SetRadioLoadChoice(false);
  EXPECT_EQ(Summary(&flags), "Radio software will be loaded.\r\n\r\n");
}

// The number in each entry decides its list: 1 is deleted, 2, 3 and 4 are included, and 0 appears
// in neither. Entries marked true are left out whatever their number, so neither Hidden nor Gone
// is shown.
TEST_F(UpdateSummaryTest, PackagesToDeleteAndToIncludeSkipHiddenOnes) {
  rig.packages->changes = {{"Old", false, 1},    {"Hidden", true, 2},   {"New", false, 2},
                           {"Same", false, 0},   {"Newer", false, 3},   {"Back", false, 4},
                           {"Gone", true, 1}};
  uint32_t flags = 0;
  EXPECT_EQ(Summary(&flags),
            "Applications to be deleted:\r\n    Old\r\n\r\n"
            "Your Driftwhale device will be updated to include the following software:\r\n"
            "    New\r\n    Newer\r\n    Back\r\n\r\n");
  EXPECT_EQ(flags, 0x400u | 0x200000u);
  EXPECT_FALSE(rig.packages->lastWholeAreaErased);

  // With the application area erased, the kinds are taken as for a whole erase.
  engine->SetAppAreaEraseReason(0x01, true);
  // Old has number 1 in the normal changes but 3 here, so it moves from the deleted list to the
  // included one. That shows which set of changes was used.
  rig.packages->erasedChanges = {{"Old", false, 3}};
  EXPECT_EQ(Summary(&flags),
            "Your Driftwhale device will be updated to include the following software:\r\n    Old\r\n\r\n");
  EXPECT_TRUE(rig.packages->lastWholeAreaErased);
  EXPECT_EQ(flags, 0x200u | 0x200000u);
}

class UnrecognizedItemsTest : public UpdateSummaryTest {
 protected:
  // Each name stands for one case. GrpA and grpb are known to the database and dropped by the
  // plan, Kept is planned again in capitals, and NotMade is unknown to the database. Among the
  // modules, same is planned again in capitals and provided is in the database's module names.
  void SetUp() override {
    UpdateSummaryTest::SetUp();
    current.AddModuleGroup(Group("GrpA", "Group A", {"a1", "a2"}));
    current.AddModuleGroup(Group("grpb", nullptr, {}));
    current.AddModuleGroup(Group("Kept", "Kept group", {"k1"}));
    current.AddModuleGroup(Group("NotMade", "Not made", {"n1"}));
    for (const char* name : {"a1", "a2", "k1", "n1", "loose", "same", "provided"})
      current.AddModule(MakeModule(DeviceModule::kJava, name));
    planned.AddModuleGroup(Group("KEPT", nullptr, {}));
    planned.AddModule(MakeModule(DeviceModule::kJava, "SAME"));
    rig.packages->packageNameSet = {"GrpA", "grpb", "Kept"};
    rig.packages->moduleNameSet = {"provided"};
  }
  // Needs the whole line to match at priority 1, so indentation and line ends count.
  bool Logged(const std::string& text) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text == text && line.priority == 1) return true;
    return false;
  }
};

TEST_F(UnrecognizedItemsTest, ListsOnlyWithAnActiveSystemPackage) {
  // Both strings start filled, to show that they are emptied even when nothing is listed.
  std::string applications = "x", modules = "y";
  ListUnrecognizedItems(*engine->GetPackageDatabase(), current, planned, &applications, &modules);
  EXPECT_EQ(applications, "");
  EXPECT_EQ(modules, "");
  EXPECT_FALSE(Logged("Unrecognized applications that will be removed:"));
  uint32_t flags = 0;
  Summary(&flags);
  EXPECT_EQ(flags, 0u);
}

// Without systemPart the lists stay empty, so it is set first. Of the seven loose modules, a1 and
// a2 go with the listed GrpA, same is planned and provided is known, which leaves k1, n1 and
// loose.
TEST_F(UnrecognizedItemsTest, DroppedGroupsAndLooseModulesAreListedAndLogged) {
  rig.packages->systemPart = true;
  std::string applications, modules;
  ListUnrecognizedItems(*engine->GetPackageDatabase(), current, planned, &applications, &modules);
  // Described in the database's language, else by name; groups the new
  // configuration keeps (case ignored) or the database did not make stay.
  EXPECT_EQ(applications, "    Group A\r\n    grpb\r\n");
  // Members of a listed group are not modules of their own; n1 belongs to
  // a group that is not listed, so it is.
  EXPECT_EQ(modules, "    k1\r\n    n1\r\n    loose\r\n");
  EXPECT_TRUE(Logged("Unrecognized applications that will be removed:"));
  // The log has the group's own name, while the list for the user has its description, Group A.
  EXPECT_TRUE(Logged("GrpA"));
  EXPECT_TRUE(Logged("Unrecognized modules that will be removed:"));
  EXPECT_TRUE(Logged("    loose\r\n"));
  EXPECT_TRUE(log.FileHas("Summary", "Unrecognized modules that will be removed:"));

  uint32_t flags = 0;
  // Unrecognized items set 0x800 but add no line, so the text can say that nothing is required
  // while the flags are not 0.
  EXPECT_EQ(Summary(&flags), "No actions are required.\r\n");
  EXPECT_EQ(flags, 0x800u);
}

TEST_F(UnrecognizedItemsTest, ListedApplicationsCountOnlyWhenTheUserDidNotListThem) {
  rig.packages->systemPart = true;
  // With these names known no module is left to list, so 0x800 can come only from the two
  // applications. It then goes away once the user has listed the device's applications.
  rig.packages->moduleNameSet = {"k1", "n1", "loose", "provided"};
  uint32_t flags = 0;
  Summary(&flags);
  EXPECT_EQ(flags, 0x800u);
  engine->SetListDeviceApplications(true);
  Summary(&flags);
  EXPECT_EQ(flags, 0u);
}

}  // namespace
