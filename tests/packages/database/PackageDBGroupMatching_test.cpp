/*
 * Checks how packages of the desktop database are tied to the module groups found on a device. One
 * path turns a group into a package and back into a group record. The other runs
 * MatchPackagesToGroups over a prepared DeviceConfig, which matches by id, by name and vendor or
 * by module set, sets flags and selection from policies, and takes out packages the device holds
 * in a newer version. Results are read from the matched group, FindGroup, the log and the discard
 * map. Languages, sources and configuration are set before the call that uses them.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "device_config/java/ModuleGroupType.h"
#include "packages/database/ChoiceTestKit.h"
#include "packages/database/PackageTestKit.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

using choicekit::FakePackageConfiguration;
using choicekit::Group;
using choicekit::Offer;
using choicekit::OfferingSource;
using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::KitModule;
using pkgkit::Module;

// Reads the indexed getter until it gives null or an empty string, so an empty entry would end the
// list early. The member pointer lets one loop serve both modules and dependencies.
std::vector<std::string> Strings(const char* (MorrowkitModuleGroup::*get)(uint32_t) const,
                                 const MorrowkitModuleGroup& group) {
  std::vector<std::string> out;
  for (uint32_t i = 0; (group.*get)(i) && *(group.*get)(i); ++i) out.emplace_back((group.*get)(i));
  return out;
}

// Groups are made by Create and released through Destroy, so a unique_ptr with the default delete
// will not do.
struct GroupDeleter {
  void operator()(MorrowkitModuleGroup* group) const {
    if (group) group->Destroy();
  }
};
using OwnedGroup = std::unique_ptr<MorrowkitModuleGroup, GroupDeleter>;

class GroupMatchingTest : public ::testing::Test {
 protected:
  // A package with one Java module file per name; the device holds the
  // modules named in `onDevice`.
  Package* WithModules(const char* id, std::vector<const char*> names, std::vector<const char*> onDevice = {}) {
    Package* package = AddPackage(db, id);
    for (const char* name : names) {
      // Stays null for a module the device lacks. AddFile takes it as the device side of the file,
      // next to the desktop side.
      std::shared_ptr<KitModule> device;
      for (const char* held : onDevice) {
        if (std::string(held) == name) device = Module(DeviceModule::kJava, name);
      }
      AddFile(db, package, Module(DeviceModule::kJava, name), device);
    }
    return package;
  }
  // Looks for a whole line, not a part of one.
  bool Logged(LogCapture& log, const std::string& text) {
    for (const std::string& line : log.Texts()) {
      if (line == text) return true;
    }
    return false;
  }

  // Has to precede db: members are built in this order and destroyed in reverse.
  pkgkit::InCom com;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  DeviceConfig config;
};

TEST_F(GroupMatchingTest, PackageFromGroupAndBack) {
  db.SetLanguages({0x0409});
  // 0x4 marks the group as a child. Its first dependency then names the parent, so net.parent is
  // absent from the package's dependencies below and net.lib is the one that remains.
  MorrowkitModuleGroup* raw = MorrowkitModuleGroup::Create("net.child", 0x4 | 0x1 | 0x8);
  raw->AddModule("a");
  raw->AddModule("gone");
  raw->AddModule("res");
  raw->AddDependency("net.parent");
  raw->AddDependency("net.lib");
  raw->AddNameIn(0, "Child");
  raw->AddNameIn(0x0409, "Child US");
  raw->AddNameIn(0x040c, "Enfant");
  raw->AddVersion(0, "1.2");
  // The shared pointer takes over raw, so the test does not destroy the group itself.
  DeviceConfig::GroupPtr group = DeviceConfig::ShareGroup(raw);
  // No entry for "gone": the group lists three modules, the device holds two, and the package gets
  // two files.
  Package::ModuleMap modules{{"a", Module(DeviceModule::kJava, "a")}, {"res", Module(DeviceModule::kGhost, "res")}};

  auto* child = new Package(&db, group, modules);
  Package* parent = AddPackage(db, "net.parent");
  parent->AddPackage(child, nullptr);
  EXPECT_EQ(child->GetId(), "net.child");
  EXPECT_STREQ(child->GetText(PackageItem::kName), "Child");
  EXPECT_STREQ(child->GetTextForLanguage(PackageItem::kName, 0x0409), "Child US");
  // 0x040c is not among the device languages set above, so the French name is not taken over.
  EXPECT_STREQ(child->GetTextForLanguage(PackageItem::kName, 0x040c), "");
  EXPECT_STREQ(child->GetText(PackageItem::kVersion), "1.2");
  EXPECT_TRUE(child->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(child->HasFlag(PackageItem::kLibrary));
  EXPECT_FALSE(child->HasFlag(PackageItem::kHidden));
  ASSERT_EQ(child->GetDependencies().size(), 1u);
  EXPECT_EQ(child->GetDependencies()[0].id, "net.lib");
  // The module the device lacks gives no file; both sides are the device's.
  ASSERT_EQ(child->GetModuleCount(), 2);
  EXPECT_EQ(child->GetModule(0)->GetModulePtr(0), child->GetModule(0)->GetModulePtr(1));
  EXPECT_TRUE(child->GetModule(0)->HasFlag(PackageItem::kRequired));
  EXPECT_EQ(child->GetSourceGroup(), group.get());

  // The way back puts the parent's id in front of the other dependencies and restores the three
  // flag bits.
  OwnedGroup back(child->CreateModuleGroup());
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->GetName(), "net.child");
  EXPECT_EQ(back->GetFlags(), 0x4u | 0x1u | 0x8u);
  EXPECT_EQ(Strings(&MorrowkitModuleGroup::GetDependency, *back), (std::vector<std::string>{"net.parent", "net.lib"}));
  // The ghost module is not a Java module.
  EXPECT_EQ(Strings(&MorrowkitModuleGroup::GetModule, *back), std::vector<std::string>{"a"});
  EXPECT_STREQ(back->GetNameIn(0x0409), "Child US");
  // 3 is the type of a package that came from a device group; in the next test a package with a
  // type 1 source gives 1.
  EXPECT_EQ(getModuleGroupType(back.get()), 3);

  // A package at the top has no parent, so neither the child bit nor a dependency is written.
  OwnedGroup top(parent->CreateModuleGroup());
  EXPECT_EQ(top->GetFlags() & 0x4u, 0u);
  EXPECT_EQ(back->GetDependency(2), nullptr);
  EXPECT_EQ(top->GetDependency(0), nullptr);
  // Neither a source nor a device group: no "GroupType".
  EXPECT_EQ(top->GetProperty("GroupType"), nullptr);
}

TEST_F(GroupMatchingTest, GroupRecordListsLanguageFilesOnlyForTheDeviceLanguages) {
  // Value 6 of a file is its language. The record is made three times: with no device language
  // just base is listed, with 0x040c both files are, and a deselected package lists none.
  Package* package = WithModules("net.app", {"base", "fr"});
  package->GetModule(1)->SetValue(6, 0x040c);
  // A local that the fixture's database outlives, hence the SetSource(nullptr) at the end of the
  // test.
  OfferingSource source("/b.alx", {}, 1);
  package->SetSource(&source);
  package->SetSelected(true);
  OwnedGroup without(package->CreateModuleGroup());
  EXPECT_EQ(Strings(&MorrowkitModuleGroup::GetModule, *without), std::vector<std::string>{"base"});
  EXPECT_EQ(getModuleGroupType(without.get()), 1);
  db.SetLanguages({0x040c});
  OwnedGroup with(package->CreateModuleGroup());
  EXPECT_EQ(Strings(&MorrowkitModuleGroup::GetModule, *with), (std::vector<std::string>{"base", "fr"}));
  package->SetSelected(false);
  OwnedGroup none(package->CreateModuleGroup());
  EXPECT_EQ(none->GetModule(0), nullptr);
  package->SetSource(nullptr);
}

TEST_F(GroupMatchingTest, GroupsMatchByIdAndByNameAndVendor) {
  Package* byId = WithModules("net.byid", {"x"});
  Package* byLabel = WithModules("net.bylabel", {"y"});
  byLabel->SetText(PackageItem::kName, qor::QORString("Maps"));
  byLabel->SetText(PackageItem::kVendor, qor::QORString("Orvanta"));
  Package* required = WithModules("net.required", {"z"});
  required->SetFlag(PackageItem::kRequired, true);
  config.AddModuleGroup(Group("net.byid"));
  // The other form of a group name: the package's name and vendor joined by a colon.
  config.AddModuleGroup(Group("Maps:Orvanta"));
  LogCapture log;
  db.MatchPackagesToGroups(&config);
  EXPECT_NE(byId->GetMatchedGroup(), nullptr);
  EXPECT_STREQ(byLabel->GetMatchedGroup()->GetName(), "Maps:Orvanta");
  EXPECT_EQ(db.FindGroup("Maps:Orvanta"), byLabel);
  // FindGroup knows the match made under a name other than the package id. The match by id is
  // neither found there nor logged, which the loop below checks.
  EXPECT_EQ(db.FindGroup("net.byid"), nullptr);
  EXPECT_TRUE(Logged(log, "Match package \"net.bylabel\" to group \"Maps:Orvanta\""));
  for (const std::string& line : log.Texts()) EXPECT_EQ(line.find("net.byid"), std::string::npos) << line;
  EXPECT_EQ(byId->GetSelection(), 1);
  // A required package is selected even without a group on the device.
  EXPECT_EQ(required->GetSelection(), 1);
  EXPECT_EQ(required->GetMatchedGroup(), nullptr);
}

// The package holds a and b, of which the device has a. Order does not matter, so {b, a} matches.
// A larger, smaller or overlapping set just leaves a log line, and a set with nothing in common
// leaves none.
TEST_F(GroupMatchingTest, ModuleSetsMatchOneToOneOnly) {
  struct Case {
    std::vector<const char*> group;
    const char* line;
  } cases[] = {
      {{"b", "a"}, "Match package \"net.app\" to group \"g\", 1-1 module relationship"},
      {{"a", "b", "c"}, "Bad application definition: all modules in package \"net.app\" are contained in group \"g\""},
      {{"a"}, "Bad application definition: package \"net.app\" contains all modules in group \"g\""},
      {{"b", "c"}, "Bad application definition: package \"net.app\" and group \"g\" contain some identical modules"},
      {{"c"}, nullptr},
  };
  for (const Case& c : cases) {
    // A database per row, so that no match or selection carries over.
    PackageDB local{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
    Package* package = AddPackage(local, "net.app");
    AddFile(local, package, Module(DeviceModule::kJava, "a"), Module(DeviceModule::kJava, "a"));
    AddFile(local, package, Module(DeviceModule::kJava, "b"));
    DeviceConfig device;
    device.AddModuleGroup(Group("g", c.group));
    LogCapture log;
    local.MatchPackagesToGroups(&device);
    std::vector<std::string> lines = log.Texts();
    if (c.line) {
      EXPECT_TRUE(Logged(log, c.line)) << c.line;
    } else {
      for (const std::string& line : lines) EXPECT_EQ(line.find("net.app"), std::string::npos) << line;
    }
    // True for the first row alone: {b, c} has two names too, but its second is not a.
    EXPECT_EQ(package->GetMatchedGroup() != nullptr, c.group.size() == 2 && std::string(c.group[1]) == "a");
    EXPECT_EQ(local.FindGroup("g") == package, package->GetMatchedGroup() != nullptr);
  }
}

TEST_F(GroupMatchingTest, NothingOnTheDeviceAndDuplicateGroupNames) {
  // Its module set equals that of group ab, yet neither file has a device side, and without one
  // there is no match.
  Package* absent = WithModules("net.absent", {"a", "b"});
  Package* present = WithModules("net.present", {"c"}, {"c"});
  Package* twice = WithModules("net.twice", {});
  config.AddModuleGroup(Group("ab", {"a", "b"}));
  config.AddModuleGroup(Group("cc", {"c"}));
  // A device may list one name twice (AddModuleGroup refuses that, reading
  // a device does not); only the later one counts.
  DeviceConfig::GroupPtr first = Group("net.twice");
  DeviceConfig::GroupPtr second = Group("net.twice");
  // The const_cast gets past AddModuleGroup to build the doubled list. Both groups bear one name,
  // so the last check has to compare pointers.
  auto& listed = const_cast<std::vector<DeviceConfig::GroupPtr>&>(config.GetModuleGroups());
  listed.push_back(first);
  listed.push_back(second);
  db.MatchPackagesToGroups(&config);
  EXPECT_EQ(absent->GetMatchedGroup(), nullptr);
  EXPECT_STREQ(present->GetMatchedGroup()->GetName(), "cc");
  EXPECT_EQ(twice->GetMatchedGroup(), second.get());
}

TEST_F(GroupMatchingTest, PoliciesSetFlagsAndAClosedConfigurationHidesTheRest) {
  // true closes the configuration: net.other, which has no policy, is hidden and ends with load
  // action 0 although it was selected before.
  auto* configuration = new FakePackageConfiguration(true);
  configuration->AddPolicy("net.rec", kPackageRecommended);
  configuration->AddPolicy("net.req", kPackageRequired);
  // A hidden policy sets the required flag as well as the hidden one.
  configuration->AddPolicy("net.hid", kPackageHidden);
  configuration->AddPolicy("net.opt", kPackageOptional);
  configuration->AddPolicy("net.hiddenalready", kPackageRequired);
  configuration->AddPolicy("net.active", kPackageHidden);
  db.SetDevicePackageConfiguration(configuration);
  Package* rec = WithModules("net.rec", {"r"});
  Package* req = WithModules("net.req", {"q"});
  Package* hid = WithModules("net.hid", {"h"});
  Package* opt = WithModules("net.opt", {"o"});
  Package* other = WithModules("net.other", {"x"});
  Package* hiddenAlready = WithModules("net.hiddenalready", {"y"});
  hiddenAlready->SetFlag(PackageItem::kHidden, true);
  Package* active = WithModules("net.active", {"z"});
  // The required flag is what makes this package count as active before matching.
  active->SetFlag(PackageItem::kRequired, true);
  other->SetSelected(true);
  db.MatchPackagesToGroups(&config);
  EXPECT_TRUE(rec->HasFlag(PackageItem::kRecommended));
  EXPECT_EQ(rec->GetSelection(), 1);
  EXPECT_TRUE(req->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(hid->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(hid->HasFlag(PackageItem::kHidden));
  EXPECT_FALSE(opt->HasFlag(PackageItem::kHidden));
  EXPECT_EQ(opt->GetSelection(), 0);
  EXPECT_TRUE(other->HasFlag(PackageItem::kHidden));
  EXPECT_EQ(other->GetLoadAction(), 0);
  // Packages already hidden or active keep their flags.
  EXPECT_FALSE(hiddenAlready->HasFlag(PackageItem::kRequired));
  EXPECT_FALSE(active->HasFlag(PackageItem::kHidden));
}

class BackLevelTest : public GroupMatchingTest {
 protected:
  // The packages go while their sources still exist.
  void TearDown() override { db.Clear(); }

  // A package whose module the device holds in a newer version, offered by
  // `source` and matched to the device group "group.<id>".
  Package* Backlevel(const char* id, OfferingSource* source, const char* moduleName,
                     std::shared_ptr<KitModule> module = nullptr) {
    Package* package = AddPackage(db, id);
    // 1.0 here against 2.0 on the device side makes the package backlevel. A caller can pass its
    // own module to share it between packages.
    if (!module) module = Module(DeviceModule::kJava, moduleName, "1.0");
    module->SetPath(std::string("/apps/") + moduleName + ".cod");
    // Registered under its path, the key by which the tests look for it afterwards.
    db.RegisterModule(module->GetPath(), module);
    AddFile(db, package, module, Module(DeviceModule::kJava, moduleName, "2.0"));
    package->SetSource(source);
    // With a candidate in place, the tests can follow it from the candidate map to the backlevel
    // discards.
    PackageCandidate candidate(Offer(id), source->GetLocation());
    db.SetCandidate(candidate);
    // Reads groupType at the time of the call, so a test has to set it before calling Backlevel.
    config.AddModuleGroup(Group(id, {}, {}, 0, groupType));
    return package;
  }

  OfferingSource normal{"/apps/a.alx", {}, 0};
  OfferingSource bundle{"/bundle/s.alx", {}, 1};
  const char* groupType = nullptr;
};

TEST_F(BackLevelTest, NormalBacklevelPackagesAreRemovedUnlessConfigured) {
  Package* old = Backlevel("net.old", &normal, "old");
  Package* configured = Backlevel("net.kept", &normal, "kept");
  auto* configuration = new FakePackageConfiguration(false);
  // Having a policy is enough to keep net.kept, even though it is just as old as net.old.
  configuration->AddPolicy("net.kept", kPackageOptional);
  db.SetDevicePackageConfiguration(configuration);
  LogCapture log;
  db.MatchPackagesToGroups(&config);
  EXPECT_TRUE(Logged(log, "Discarding backlevel package \"net.old\" from source \"/apps/a.alx\""));
  EXPECT_EQ(db.FindPackage("net.old"), nullptr);
  EXPECT_EQ(db.FindPackage("net.kept"), configured);
  // The package has left the tree, but the test still reads the object, so matching must not free
  // it.
  EXPECT_EQ(old->GetParent(), nullptr);
  EXPECT_EQ(db.GetCandidates().count("net.old"), 0u);
  ASSERT_EQ(db.GetBackLevelDiscards().count("net.old"), 1u);
  EXPECT_EQ(db.GetBackLevelDiscards().at("net.old").location, "/apps/a.alx");
  for (PackageFile* file : db.GetPackageFiles()) EXPECT_NE(file->GetParent(), old);
  // The module goes with its package, while the module of the kept package stays registered.
  EXPECT_EQ(db.GetModulesByKey().count("/apps/old.cod"), 0u);
  EXPECT_EQ(db.GetModulesByKey().count("/apps/kept.cod"), 1u);
}

// For a system bundle source the type of the matched device group decides: "System" keeps the
// older package, "NonSystem" sends it to the discards like one from an ordinary source.
TEST_F(BackLevelTest, SystemBundlePackagesStayWhenTheirGroupIsSystem) {
  groupType = "System";
  Package* kept = Backlevel("net.sys", &bundle, "sys");
  groupType = "NonSystem";
  Backlevel("net.app", &bundle, "app");
  db.MatchPackagesToGroups(&config);
  EXPECT_EQ(db.FindPackage("net.sys"), kept);
  EXPECT_EQ(db.FindPackage("net.app"), nullptr);
  EXPECT_EQ(db.GetBackLevelDiscards().count("net.app"), 1u);
}

// A module is unregistered with its discarded package unless a file of another package still uses
// it. shared has such a file in net.user; alone has none.
TEST_F(BackLevelTest, SharedModulesStayAndOthersGo) {
  std::shared_ptr<KitModule> shared = Module(DeviceModule::kJava, "shared", "1.0");
  Backlevel("net.old", &normal, "shared", shared);
  Package* user = AddPackage(db, "net.user");
  AddFile(db, user, shared);
  Backlevel("net.alone", &normal, "alone");
  // A weak pointer, as a shared one would itself keep the module alive and make the expired check
  // below fail.
  std::weak_ptr<KitModule> alone = std::static_pointer_cast<KitModule>(db.GetModulesByKey().at("/apps/alone.cod"));
  db.MatchPackagesToGroups(&config);
  EXPECT_EQ(db.FindPackage("net.old"), nullptr);
  EXPECT_EQ(db.FindPackage("net.alone"), nullptr);
  EXPECT_EQ(db.GetModulesByKey().count("/apps/shared.cod"), 1u);
  EXPECT_EQ(db.GetModulesByName().count("alone"), 0u);
  EXPECT_TRUE(alone.expired());
  EXPECT_EQ(user->GetModule(0)->GetModulePtr(0), shared.get());
}

}  // namespace
