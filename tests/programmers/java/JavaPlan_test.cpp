// Load planning and validation against a simulated device and the scripted
// package database.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device_config/TestModule.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "programmers/java/JavaPlanFixture.h"

namespace {

using java_plan::JavaPlanFixture;
using Strings = std::vector<std::string>;

// The fixture turns such a description into cod bytes with devsim::BuildCod, both for what it
// plants on the device and for the module files of the new configuration, so equal arguments on
// both sides give the same name and version.
devsim::CodSpec Cod(const std::string& name, const std::string& version = "1.0",
                    std::vector<std::string> dependencies = {}, std::vector<std::string> siblings = {}) {
  devsim::CodSpec spec;
  spec.name = name;
  spec.version = version;
  spec.dependencies = std::move(dependencies);
  spec.siblings = std::move(siblings);
  return spec;
}

class JavaPlan : public JavaPlanFixture {
 protected:
  std::string Text(UINT id) {
    std::string text;
    LoadResourceString(id, &text);
    return text;
  }
  // Checks the result with EXPECT, so the caller still gets the problems of a failing run. The
  // list is new for each call, but the space questions recorded in the package database add up
  // over several calls unless a test clears them.
  std::vector<LoadProblem> Validate(int expected, bool applicationAreaErased = false) {
    std::vector<LoadProblem> problems;
    EXPECT_EQ(programmer->ValidateLoad(target, problems, false, applicationAreaErased, packages), expected);
    return problems;
  }
};

// The two plans differ only in the flag. With the area erased, "mail" is loaded although the
// device has the same version, and "old" needs no erase. Without it, "mail" drops out as unchanged
// and "old" is erased.
TEST_F(JavaPlan, AnErasedApplicationAreaLoadsEveryJavaModuleAndErasesNothing) {
  ConnectTo({Cod("mail"), Cod("old")});
  Add(Cod("mail"));
  Add(Cod("tool", "2.0"));
  // A module of another type sits in the same configuration; neither plan lists it, so the planner
  // has to filter by type.
  target.AddModule(MakeModule(DeviceModule::kIntel, "notjava", "1.0"));
  // A package must know "old", or the second plan would keep it instead of erasing it.
  Known("Old", "old");

  Plan plan = RunPlan(true);
  EXPECT_EQ(plan.load, (Strings{"mail", "tool"}));
  EXPECT_TRUE(plan.erase.empty());
  EXPECT_TRUE(plan.keep.empty());

  plan = RunPlan(false);
  EXPECT_EQ(plan.load, (Strings{"tool"}));
  EXPECT_EQ(plan.erase, (Strings{"old"}));
}

TEST_F(JavaPlan, DeviceModulesMatchByNameInAnyCaseAndDropOnlyTheSameVersion) {
  ConnectTo({Cod("MAIL", "1.0"), Cod("Tool", "1.0")});
  Add(Cod("mail", "1.0"));
  Add(Cod("tool", "1.1"));
  // With both device modules known to a package, an unmatched one would be erased. The empty erase
  // list therefore shows that "MAIL" matched "mail" and "Tool" matched "tool", the latter although
  // its version differs and 1.1 is loaded over 1.0.
  Known("Mail", "MAIL");
  Known("Tool", "Tool");

  Plan plan = RunPlan();
  EXPECT_EQ(plan.load, (Strings{"tool"}));
  EXPECT_TRUE(plan.erase.empty());
  EXPECT_TRUE(plan.keep.empty());
}

// The device holds just the base names. "app" 2.0 there covers app, app-1 and app-2, which are all
// 2.0. "suite" 1.0 covers suite but not suite-1, whose version is 1.1, so that one is still
// loaded.
TEST_F(JavaPlan, ADeviceModuleOfASiblingSetsBaseNameDropsEveryEntryOfThatVersion) {
  ConnectTo({Cod("app", "2.0"), Cod("suite", "1.0")});
  Add(Cod("app", "2.0", {}, {"app-1", "app-2"}));
  Add(Cod("app-1", "2.0", {}, {"app", "app-2"}));
  Add(Cod("app-2", "2.0", {}, {"app", "app-1"}));
  Add(Cod("suite", "1.0", {}, {"suite-1"}));
  Add(Cod("suite-1", "1.1", {}, {"suite"}));

  Plan plan = RunPlan();
  EXPECT_EQ(plan.load, (Strings{"suite-1"}));
  EXPECT_TRUE(plan.erase.empty());
}

TEST_F(JavaPlan, UnknownDeviceModulesAndThoseOfPreservedGroupsAreKept) {
  ConnectTo({Cod("known"), Cod("stranger"), Cod("g1"), Cod("g2"), Cod("h1"), Cod("s1")},
            {{"G", {"g1", "g2"}}, {"H", {"h1"}}, {"S", {"s1"}}});
  // "stranger" is left out, so it is kept for want of a package. The others are known, which
  // leaves their group as the one possible reason to keep them.
  for (const char* name : {"known", "g1", "g2", "h1", "s1"}) Known(std::string("P-") + name, name);
  // "H" is missing here, so its group does not protect h1 and the module is erased like any known
  // one.
  packages.groupPackageNames = {"G", "S"};
  // "s" is a group of the new configuration (case ignored): it is written
  // again, so its module is not preserved.
  target.AddModuleGroup(java_plan::MakeGroup({"s", {}}));

  Plan plan = RunPlan();
  EXPECT_EQ(plan.erase, (Strings{"known", "h1", "s1"}));
  EXPECT_EQ(plan.keep, (Strings{"stranger", "g1", "g2"}));

  // A system package in the load stops the plan before the keep rules.
  packages.systemPackage = true;
  plan = RunPlan();
  EXPECT_EQ(plan.erase, (Strings{"known", "stranger", "g1", "g2", "h1", "s1"}));
  EXPECT_TRUE(plan.keep.empty());
}

// The device is empty and "plain" is an ordinary module, so "plain" is in each load list and
// "boom" alone shows the effect of the row.
TEST_F(JavaPlan, SelfDestructingModulesStayOnlyWhileTheirPackageNeedsThem) {
  ConnectTo({});
  struct Case {
    const char* what;
    int packageState;  // -1: no package holds the module
    int fileState;
    const char* deviceVersion;  // the file's device-side module, or null
    int languageCode;
    bool stays;
  };
  // With no package, or an added or downgraded one, the module stays even at file state 0; with a
  // removed or unchanged one it goes even at file state 1. An updated package makes the file
  // decide: a new file stays with language code 0 and goes with 1033. At file state 3 the
  // package's version 1.0 is compared with the device side, so 0.9 stays and 1.0 goes.
  const Case cases[] = {
      {"no package", -1, 0, nullptr, 0, true},
      {"installed", PackageItem::kAdded, 0, nullptr, 0, true},
      {"downgraded", PackageItem::kDowngraded, 0, nullptr, 0, true},
      {"removed", PackageItem::kRemoved, 1, nullptr, 0, false},
      {"unchanged", PackageItem::kUnchanged, 1, nullptr, 0, false},
      {"updated, new file of any language", PackageItem::kUpdated, 1, nullptr, 0, true},
      {"updated, new file of one language", PackageItem::kUpdated, 1, nullptr, 1033, false},
      {"updated, file of another version", PackageItem::kUpdated, 3, "0.9", 0, true},
      {"updated, file of the same version", PackageItem::kUpdated, 3, "1.0", 0, false},
      {"updated, file unchanged", PackageItem::kUpdated, 0, "0.9", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the configuration and the database start afresh in each round; otherwise modules would
    // pile up and a package of an earlier row would still claim "boom".
    target = DeviceConfig();
    pkgtest::ScriptedPackageDB db;
    Add(Cod("boom"), true);
    Add(Cod("plain"));
    pkgtest::ScriptedPackage* package = nullptr;
    // The package spells its file "BOOM" while the module is "boom". A row that drops the module
    // thus also proves that the lookup ignores case, since an unfound package would let it stay.
    if (c.packageState >= 0) {
      package = db.AddPackage("Boom", c.packageState);
      std::shared_ptr<DeviceModule> deviceSide;
      if (c.deviceVersion)
        deviceSide = std::make_shared<JavaModule>(nullptr, "boom", c.deviceVersion, nullptr, nullptr, 0, false);
      package->AddFile(std::make_shared<JavaModule>(nullptr, "BOOM", "1.0", nullptr, nullptr, 0, false), deviceSide,
                       c.fileState, c.languageCode);
    }
    JavaProgrammer::ModuleList load, erase, keep;
    EXPECT_EQ(programmer->PlanLoad(target, false, load, erase, keep, db), 0);
    EXPECT_EQ(Names(load), (c.stays ? Strings{"boom", "plain"} : Strings{"plain"}));
    if (package) {
      EXPECT_FALSE(package->forcedAsked || package->files[0]->forcedAsked);
    }
  }
}

TEST_F(JavaPlan, DependenciesAreMetByWhatTheDeviceWillHoldOrByAnAlias) {
  ConnectTo({Cod("base_lib"), Cod("stranger_lib")});
  std::string xml = file_fixture::Folder() + "/device.xml";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the device list reads it below.
  std::ofstream(xml) << "<devicesrc><languagekeys><lang keycodfile=\"keys\">0409</lang></languagekeys>"
                        "<osfiles><os>0x8C0A</os></osfiles><modulealiases><alias module=\"provider_lib\">"
                        "<aliases module=\"old_lib\"/></alias></modulealiases></devicesrc>";
  CDeviceXMLSrc deviceList(xml.c_str());
  ASSERT_TRUE(deviceList.IsLoaded());
  // The database keeps a pointer to a local object, so it may be used for validation only inside
  // this test body.
  packages.deviceList = &deviceList;
  // "stranger_lib" stays on the device (no package knows it); "base_lib"
  // is in the new configuration; "old_lib" is provided by "provider_lib".
  Add(Cod("base_lib"));
  Add(Cod("provider_lib"));
  Add(Cod("app", "1.0", {"base_lib", "stranger_lib", "old_lib"}));
  EXPECT_TRUE(Validate(0).empty());
  ASSERT_EQ(packages.spaceQuestions.size(), 1u);

  // Without the device list the alias means nothing.
  packages.deviceList = nullptr;
  EXPECT_EQ(Validate(17).size(), 1u);
}

TEST_F(JavaPlan, AMissingDependencyNamesTheApplicationAndStopsBeforeTheSpaceCheck) {
  ConnectTo({});
  Add(Cod("mail", "1.0", {"net_qor_missing"}));
  Add(Cod("later", "1.0", {"also_missing"}));

  std::vector<LoadProblem> problems = Validate(17);
  // Both "mail" and "later" lack a file, but validation ends at the first application it cannot
  // satisfy.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], LoadProblem(11, 0, nullptr,
                                     "The application \"??\" cannot be loaded because\nsome required files are not "
                                     "available."));

  Known("Acme Mail", "Mail");
  problems = Validate(17);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text, "The application \"Acme Mail\" cannot be loaded because\nsome required files are not "
                              "available.");
  EXPECT_TRUE(packages.spaceQuestions.empty());

  // A system package in the load skips the dependencies, never the space.
  packages.systemPackage = true;
  EXPECT_TRUE(Validate(0).empty());
  EXPECT_EQ(packages.spaceQuestions.size(), 1u);
}

// The module is built by hand because Add would write the cod file. It counts as valid without the
// file, and the failure appears only when validation reads its dependencies. The code 8 comes back
// both as the result and inside the single problem.
TEST_F(JavaPlan, AFailedDependencyReadIsTheOneProblemAndTheResult) {
  ConnectTo({});
  std::string missing = file_fixture::Folder() + "/gone.cod";
  auto module = std::make_shared<JavaModule>(missing.c_str(), false, true);
  ASSERT_TRUE(module->IsValid());
  target.AddModule(module);

  std::vector<LoadProblem> problems = Validate(8);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], LoadProblem(5, 8, nullptr, nullptr));
  EXPECT_TRUE(packages.spaceQuestions.empty());
}

TEST_F(JavaPlan, TheSpaceLeftIsCountedInWholeKilobytesAgainstTheDevicesThreshold) {
  ConnectTo({});
  target.SetParameter(DeviceConfig::kUsableFlashSizeBytes, 16u << 20);
  target.SetParameter(DeviceConfig::kNANDDevice, 1);
  // These two sums are passed on to the space question unchanged. The verdict depends on the
  // scripted bytesLeft, which is not computed from them.
  packages.bytesToAdd = 4000;
  packages.bytesToRemove = 1000;
  struct Case {
    uint32_t hardwareId;
    int32_t bytesLeft;
    std::vector<LoadProblem> problems;
  };
  // The first hardware id needs 350 KB left, the second 1024 KB. One byte less than 350 * 1024
  // counts as 349 whole kilobytes and gives problem 12. Negative values round toward zero: -1023
  // is still 0 KB and problem 12, -1024 is one kilobyte short and problem 13, and -5000 is
  // reported as 4.
  const Case cases[] = {
      {0x04001508, 350 * 1024, {}},
      {0x04001508, 350 * 1024 - 1, {{12, 349, nullptr, nullptr}}},
      {0x04001503, 1024 * 1024, {}},
      {0x04001503, 1024 * 1024 - 1, {{12, 1023, nullptr, nullptr}}},
      {0x04001503, -1, {{12, 0, nullptr, nullptr}}},
      {0x04001503, -1023, {{12, 0, nullptr, nullptr}}},
      {0x04001503, -1024, {{13, 1, nullptr, nullptr}}},
      {0x04001503, -5000, {{13, 4, nullptr, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytesLeft);
    target.SetParameter(DeviceConfig::kHardwareID, c.hardwareId);
    packages.bytesLeft = c.bytesLeft;
    // The questions pile up in the database, so they are cleared to let each round check that
    // exactly one was asked.
    packages.spaceQuestions.clear();
    // Too little space shows up in the problem list only; the result stays 0.
    EXPECT_EQ(Validate(0), c.problems);
    ASSERT_EQ(packages.spaceQuestions.size(), 1u);
    EXPECT_EQ(packages.spaceQuestions[0].usable, 16u << 20);
    EXPECT_EQ(packages.spaceQuestions[0].add, 4000u);
    EXPECT_EQ(packages.spaceQuestions[0].remove, 1000u);
    EXPECT_TRUE(packages.spaceQuestions[0].nand);
  }
}

TEST_F(JavaPlan, TheLoadListsAddOneWriteTaskWhenThereIsAnythingToDo) {
  ConnectTo({Cod("same")});
  Add(Cod("same"));
  Known("Same", "same");
  struct Case {
    bool dataErased, areaErased, newModule;
    LoaderTaskList tasks;
    Strings listed;
  };
  // Nothing to do adds no task. Erased data alone adds the task with 6167, while an erased area or
  // a new module gives it 0. With the area erased the returned list stays empty even when "fresh"
  // is there to load.
  const Case cases[] = {
      {false, false, false, {}, {}},
      {true, false, false, {{17, 6167}}, {}},
      {true, true, false, {{17, 0}}, {}},
      {false, false, true, {{17, 0}}, {"fresh"}},
      {false, true, true, {{17, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataErased << c.areaErased << c.newModule);
    target = DeviceConfig();
    Add(Cod("same"));
    if (c.newModule) Add(Cod("fresh"));
    // The list starts with a task of its own to show that the new one is appended and the earlier
    // one survives.
    LoaderTaskList tasks{{20, 0}};
    JavaProgrammer::ModuleList listed;
    EXPECT_EQ(programmer->BuildLoadLists(target, c.dataErased, c.areaErased, tasks, packages, &listed), 0);
    LoaderTaskList expected{{20, 0}};
    expected.insert(expected.end(), c.tasks.begin(), c.tasks.end());
    EXPECT_EQ(tasks, expected);
    EXPECT_EQ(Names(listed), c.listed);
    // No module list is asked for.
    EXPECT_EQ(programmer->BuildLoadLists(target, c.dataErased, c.areaErased, tasks, packages, nullptr), 0);
  }

  // A device module that is erased is something to do too.
  target = DeviceConfig();
  // The target is now empty and the package "Same" knows the device module, so the plan erases it
  // and that alone brings the write task.
  LoaderTaskList tasks;
  EXPECT_EQ(programmer->BuildLoadLists(target, false, false, tasks, packages, nullptr), 0);
  EXPECT_EQ(tasks, (LoaderTaskList{{17, 0}}));
}

}  // namespace
