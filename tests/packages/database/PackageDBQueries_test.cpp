/*
 * Exercises the database's queries on small package trees built in memory: space and size sums,
 * requested versions, module-to-package lookups, dependency checks, recommendations and two
 * settings. The package tests build items with the kit, set flags such as kRequired to make a
 * package count, then compare the database's answers. The fixture's database gets no folder, so
 * its packages come from what a test adds. Flags set midway change later answers, so the order of
 * statements within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/PackageTestKit.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageDependency;
using packagedb::PackageFile;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::Module;

class PackageDBQueriesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so com exists before db is
  // constructed and outlives it.
  pkgkit::InCom com;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
};

TEST_F(PackageDBQueriesTest, AvailableSpaceAndDefaultFlashSizes) {
  EXPECT_EQ(db.ComputeAvailableSpace(16777216, 4194304, 4194304, false), 6186599);
  // With the other arguments equal, passing true lowers the result by 6186599 - 4810343 = 1376256
  // bytes.
  EXPECT_EQ(db.ComputeAvailableSpace(16777216, 4194304, 4194304, true), 4810343);
  // A system larger than the usable flash leaves no room, not a wrapped one.
  EXPECT_LT(db.ComputeAvailableSpace(1000, 2000, 0, false), 0);
  // The id is streamed into the assertion because four ids share this line and a failure would not
  // otherwise say which one broke.
  for (uint32_t id : {0x505u, 0x104u, 0x404u, 0x80000103u}) EXPECT_EQ(getDefaultFlashSizeMB(id), 8) << id;
  EXPECT_EQ(getDefaultFlashSizeMB(0x00000300), 4);
  EXPECT_EQ(getDefaultFlashSizeMB(0), 16);
  EXPECT_EQ(getDefaultFlashSizeMB(0x0A04001E), 16);
}

TEST_F(PackageDBQueriesTest, LoadSizesByModuleType) {
  Package* system = AddPackage(db, "system");
  // The fourth argument is the module found on the device; nullptr stands for a device without it.
  AddFile(db, system, Module(DeviceModule::kArm, "os", "1.0", {{4, 0}}), nullptr);
  AddFile(db, system, Module(DeviceModule::kIntel, "intel", "1.0", {{3, 300}}), nullptr);
  system->SetFlag(PackageItem::kRequired, true);
  Package* app = AddPackage(db, "app");
  // Unchanged on the device: the package's module counts, not the device's.
  AddFile(db, app, Module(DeviceModule::kJava, "j", "1.0", {{3, 100}}), Module(DeviceModule::kJava, "j", "1.0", {{3, 1}}));
  // The 5000 bytes of the kGhost module turn up in neither total.
  AddFile(db, app, Module(DeviceModule::kGhost, "g", "1.0", {{3, 5000}}), nullptr);
  app->SetFlag(PackageItem::kRequired, true);
  // Both totals start at 1 to show that ComputeLoadSizes overwrites its outputs; adding to them
  // would give 301 and 101.
  uint32_t systemBytes = 1;
  uint32_t applicationBytes = 1;
  db.SetLanguagesFromPackages(false);
  db.ComputeLoadSizes(&systemBytes, &applicationBytes, nullptr, false);
  EXPECT_EQ(systemBytes, 300u);
  EXPECT_EQ(applicationBytes, 100u);

  // The ARM module of flash size 0 borrows its package module's size only
  // with languages from packages; the view's call is the same sum.
  PackageFile* arm = system->GetModule(0);
  // Slot 1 is the device's module and slot 0 the package's. Name and version agree, but only the
  // package's copy carries a size.
  arm->SetModule(1, Module(DeviceModule::kArm, "os", "1.0", {{4, 0}}));
  arm->SetModule(0, Module(DeviceModule::kArm, "os", "1.0", {{4, 777}}));
  db.ComputeLoadSizes(&systemBytes, &applicationBytes, nullptr, false);
  EXPECT_EQ(systemBytes, 300u);
  db.SetLanguagesFromPackages(true);
  static_cast<::PackageDB&>(db).ComputeLoadSizes(&systemBytes, &applicationBytes, 0, 0);
  // The Intel module's 300 plus the borrowed 777.
  EXPECT_EQ(systemBytes, 1077u);
}

// SetRequestedVersions returns true when the stored request changes. Repeating the same values is
// no change, and neither is moving the last argument from 0 to 1, while moving the fifth from 2 to
// 3 is. Clearing a request with nulls and zeros counts as a change too.
TEST_F(PackageDBQueriesTest, RequestedVersionsReportChanges) {
  EXPECT_FALSE(db.HasRequestedVersions());
  EXPECT_TRUE(db.SetRequestedVersions("4.2.0.1", nullptr, "1.0", 3, 2, 0));
  EXPECT_FALSE(db.SetRequestedVersions("4.2.0.1", nullptr, "1.0", 3, 2, 0));
  EXPECT_FALSE(db.SetRequestedVersions("4.2.0.1", nullptr, "1.0", 3, 2, 1));
  EXPECT_TRUE(db.SetRequestedVersions("4.2.0.1", nullptr, "1.0", 3, 3, 1));
  EXPECT_TRUE(db.HasRequestedVersions());
  EXPECT_TRUE(db.SetRequestedVersions(nullptr, nullptr, nullptr, 0, 0, 0));
  EXPECT_FALSE(db.HasRequestedVersions());
}

TEST_F(PackageDBQueriesTest, ModuleOwnershipLookups) {
  Package* suite = AddPackage(db, "suite");
  suite->SetText(PackageItem::kName, qor::QORString("Suite"));
  Package* part = AddPackage(db, "suite.part", suite);
  part->SetText(PackageItem::kName, qor::QORString("Part"));
  // The two module names differ in case from each other and from the queries, so the matches below
  // need a case-insensitive comparison.
  AddFile(db, part, Module(DeviceModule::kJava, "Shared_Lib"));
  Package* other = AddPackage(db, "other");
  AddFile(db, other, Module(DeviceModule::kJava, "shared_lib"));

  // The stale text shows that the output is written even when the name found is empty: true means
  // a package was found, not that it has a name.
  std::string name = "stale";
  EXPECT_TRUE(db.FindPackageNameForModule("SHARED_LIB", &name));
  // "other" comes first in id order; its name is still empty.
  EXPECT_EQ(name, "");
  other->SetText(PackageItem::kName, qor::QORString("Other"));
  EXPECT_TRUE(db.FindPackageNameOfModule("SHARED_LIB", &name));
  EXPECT_EQ(name, "Other");
  // A failed lookup clears the output, so the earlier "Other" does not survive it.
  EXPECT_FALSE(db.FindPackageNameForModule("none", &name));
  EXPECT_EQ(name, "");

  std::vector<::Package*> owners;
  // Here part comes first although "other" sorts before "suite.part", so this list does not follow
  // id order.
  EXPECT_EQ(db.FindPackagesOfModule("shared_lib", &owners), 2);
  EXPECT_EQ(owners[0], part);
  EXPECT_EQ(owners[1], other);
  EXPECT_EQ(db.FindPackagesOfModule(nullptr, &owners), 0);
  EXPECT_EQ(db.FindPackage(nullptr), nullptr);
  EXPECT_EQ(db.FindItem("suite.part"), part);
}

TEST_F(PackageDBQueriesTest, ModuleNameOfAChildNamesTheIndexedPackage) {
  Package* suite = AddPackage(db, "a.suite");
  suite->SetText(PackageItem::kName, qor::QORString("Suite"));
  // This child is attached to suite directly instead of through the kit, and the lookup answers
  // with the name of suite above it.
  Package* part = new Package(&db, nullptr);
  part->SetText(PackageItem::kId, qor::QORString("z.part"));
  suite->AddPackage(part, "Part");
  AddFile(db, part, Module(DeviceModule::kJava, "inner"));
  std::string name;
  EXPECT_TRUE(db.FindPackageNameForModule("inner", &name));
  EXPECT_EQ(name, "Suite");
  EXPECT_STREQ(part->GetText(PackageItem::kName), "Part");
}

// The dependency on "absent" is unresolved from the start, but the second query also weighs the
// device. Without languages from packages, an empty configuration gives null, and adding
// device_only, a group no package lists, makes app the answer. With languages from packages, app
// is reported even for an empty configuration.
TEST_F(PackageDBQueriesTest, MissingDependenciesNeedAnUnlistedDeviceGroup) {
  Package* app = AddPackage(db, "app");
  app->SetFlag(PackageItem::kRequired, true);
  AddFile(db, app, Module(DeviceModule::kJava, "app"));
  app->AddDependency(PackageDependency("absent", nullptr));
  EXPECT_EQ(db.FindPackageWithUnresolvedDependency(), app);
  db.SetLanguagesFromPackages(false);
  DeviceConfig config;
  EXPECT_EQ(db.FindPackageWithMissingDependencies(&config), nullptr);
  config.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create("device_only", 0)));
  EXPECT_EQ(db.FindPackageWithMissingDependencies(&config), app);
  db.SetLanguagesFromPackages(true);
  DeviceConfig empty;
  EXPECT_EQ(db.FindPackageWithMissingDependencies(&empty), app);
}

TEST_F(PackageDBQueriesTest, SystemPackageRecommendationsAndHiddenSize) {
  Package* system = AddPackage(db, "os");
  system->SetFlag(PackageItem::kSystem, true);
  AddFile(db, system, Module(DeviceModule::kJava, "os", "2.0"));
  Package* recommended = AddPackage(db, "rec");
  recommended->SetFlag(PackageItem::kRecommended, true);
  AddFile(db, recommended, Module(DeviceModule::kJava, "rec", "1", {{3, 10}}));
  Package* hidden = AddPackage(db, "hid");
  hidden->SetFlag(PackageItem::kRecommended, true);
  hidden->SetFlag(PackageItem::kHidden, true);
  AddFile(db, hidden, Module(DeviceModule::kJava, "hid", "1", {{3, 40}}));

  EXPECT_EQ(db.GetSystemPackage(), nullptr);  // not active yet
  EXPECT_FALSE(db.HasSystemPackage());
  system->SetFlag(PackageItem::kRequired, true);
  EXPECT_EQ(db.GetSystemPackage(), system);
  db.SelectRecommendedPackages();
  EXPECT_EQ(recommended->GetModule(0)->GetSelection(), 1);
  // Being hidden outweighs the recommendation, so this module stays unselected.
  EXPECT_EQ(hidden->GetModule(0)->GetSelection(), 0);
  EXPECT_EQ(db.GetHiddenPackagesSize(), 0u);
  // Once active, hid adds its 40; the 10 of rec stay out because rec is not hidden.
  hidden->SetFlag(PackageItem::kRequired, true);
  EXPECT_EQ(db.GetHiddenPackagesSize(), 40u);

  std::vector<std::string> names = {"kept"};
  // Ids are appended in sorted order behind what the vector already holds, and the result is the
  // vector's whole size: 1 kept + 3 packages = 4.
  EXPECT_EQ(db.CollectPackageNames(&names, true), 4);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "hid", "os", "rec"}));
}

TEST_F(PackageDBQueriesTest, UpdateCheckingIsOnOnlyForOne) {
  // The value 2 shows that the setting must be exactly 1, not merely nonzero. A new database is
  // built after each write so that it meets the value just stored.
  for (DWORD value : {1u, 2u, 0u}) {
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetDWORD("SoftwareUpdateChecking", value));
    PackageDB fresh(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
    EXPECT_EQ(fresh.IsUpdateCheckingEnabled(), value == 1) << value;
  }
  EXPECT_FALSE(db.IsUpdateCheckingEnabled());
  // The capture must exist before the switch is set, or the message would be logged with nothing
  // listening.
  LogCapture log;
  db.SetWevonEnabled(true);
  EXPECT_TRUE(db.IsWevonEnabled());
  bool logged = false;
  for (const std::string& text : log.Texts()) logged = logged || text.find("Enable wevon: true") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
