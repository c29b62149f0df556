/*
 * Checks how a registry key and the keys below it become packages. A test writes keys with flags
 * and paths to module files, makes a source from the parent and a key name, runs one pass and
 * looks at the package tree and the source's own list. The flags decide whether a key is a
 * package, while other keys below it may add files to it. The tests reuse key names and remove
 * none, so each counts on starting without the keys of the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "foundation/registry/RegKey.h"
#include "packages/sources/RegistryPackageSource.h"
#include "packages/sources/SourceTestKit.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using srckit::Cod;
using srckit::WriteFile;

constexpr const char* kParent = "Software\\Orvanta\\Driftwhale\\Loader\\TestPackages";

class RegistrySource : public ::testing::Test, public srckit::DbFixture {
 protected:
  void SetUp() override {
    folder = srckit::Folder("apps/registry");
    for (const char* name : {"a", "b", "c"}) WriteFile(folder + "/" + name + ".cod", Cod(name));
  }

  // Writes a key below the parent: "Flags", and "Path" when given.
  void Key(const std::string& relative, DWORD flags, const char* file = nullptr, const char* name = nullptr) {
    RegKey key(win::HKEY_CURRENT_USER, (std::string(kParent) + "\\" + relative).c_str(), true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetDWORD("Flags", flags));
    if (file) {
      ASSERT_TRUE(key.SetString("Path", (folder + "/" + file).c_str()));
    }
    if (name) {
      ASSERT_TRUE(key.SetString("DisplayName", name));
      ASSERT_TRUE(key.SetString("Description", std::string(name) + " described"));
    }
  }

  int Load(const char* keyName, uint32_t flags = PackageDB::loadApplications) {
    // The key must be written before this, as a source for a key that is not there is not valid.
    // Each call replaces the former source.
    source = std::make_unique<RegistryPackageSource>(kParent, keyName, 0, 0);
    EXPECT_TRUE(source->IsValid());
    return source->Load(&db, flags, nullptr);
  }

  Package* Top() { return db.GetRoot()->GetChildCount() == 1 ? db.GetRoot()->GetChild(0) : nullptr; }

  std::string folder;
  std::unique_ptr<RegistryPackageSource> source;
};

TEST_F(RegistrySource, APackageKeyWithItsFiles) {
  Key("Tool", 4 | 0x1000, "a.cod", "Tool");
  Key("Tool\\second", 0, "c.cod");
  // The keys are written as second, then first, to show that the order comes from the names; a
  // capital T sorts before small letters. Without a device the condition bits in 0x7F8 keep
  // nothing out.
  Key("Tool\\first", 0x7F8, "b.cod");
  EXPECT_EQ(Load("Tool"), 0);
  Package* tool = Top();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->GetId(), "Tool");
  EXPECT_STREQ(tool->GetText(PackageItem::kName), "Tool");
  EXPECT_STREQ(tool->GetText(PackageItem::kDescription), "Tool described");
  // Entries in name order: "Tool", "first", "second".
  EXPECT_EQ(ModuleNames(tool), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(source->GetPackages().size(), 1u);
  EXPECT_EQ(db.GetPackageFiles().size(), 3u);
  EXPECT_EQ(db.FindPackage("Tool"), nullptr);
}

TEST_F(RegistrySource, OnlyKeysMarkedAsPackages) {
  // a.cod is there each time, so only the flags can refuse the key. 5 has the bit of 4 set and is
  // still refused, so testing that bit alone would not be enough.
  for (DWORD flags : {0u, 1u, 5u, 0x80000003u}) {
    db.Clear();
    Key("NotAPackage", flags, "a.cod");
    EXPECT_EQ(Load("NotAPackage"), 1) << flags;
    EXPECT_EQ(db.GetRoot()->GetChildCount(), 0) << flags;
  }
  RegKey key(win::HKEY_CURRENT_USER, (std::string(kParent) + "\\NoFlags").c_str(), true, win::KEY_ALL_ACCESS);
  EXPECT_EQ(Load("NoFlags"), 1);
}

TEST_F(RegistrySource, AKeyWithoutFilesStillReadsItsChildren) {
  Key("Suite", 4, nullptr, "Suite");
  Key("Suite\\Child", 0x80000004, "b.cod", "Child");
  Key("Suite\\Child\\Grandchild", 0x80000004, "c.cod");
  // Odd names a good file but adds neither a module nor a child.
  Key("Suite\\Odd", 0x80000001, "a.cod");
  EXPECT_EQ(Load("Suite"), 0);
  Package* suite = Top();
  ASSERT_NE(suite, nullptr);
  EXPECT_EQ(suite->GetModuleCount(), 0);
  EXPECT_EQ(ChildIds(suite), std::vector<std::string>{"Child"});
  Package* child = suite->GetChild(0);
  EXPECT_EQ(ModuleNames(child), std::vector<std::string>{"b"});
  EXPECT_EQ(ChildIds(child), std::vector<std::string>{"Grandchild"});
  // Children are complete, and listed, before their parent.
  ASSERT_EQ(source->GetPackages().size(), 3u);
  EXPECT_EQ(source->GetPackages().front(), child->GetChild(0));
  EXPECT_EQ(source->GetPackages().back(), suite);
}

TEST_F(RegistrySource, EntriesThatAllFailGiveNoPackageAndNoChildren) {
  // The two entries fail for different reasons: a.cod is there but wants mobitex on a datatac
  // device, and missing.cod has no condition but no file. Child could load, yet goes with its
  // parent.
  Key("Tool", 4 | ModuleFileEntry::kMobitex, "a.cod", "Tool");
  Key("Tool\\gone", 0, "missing.cod");
  Key("Tool\\Child", 0x80000004, "b.cod");
  auto* device = new TargetDevice(nullptr, false);
  device->Define("radio", "datatac");
  db.SetTargetDevice(device);
  EXPECT_EQ(Load("Tool"), 1);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_TRUE(db.GetPackageFiles().empty());
  EXPECT_TRUE(source->GetPackages().empty());
  // Without a device every condition passes.
  db.SetTargetDevice(nullptr);
  // a.cod now passes and is enough; the missing file without a condition is passed over, where an
  // ALI descriptor would give up the package.
  EXPECT_EQ(Load("Tool"), 0);
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(ModuleNames(Top()), std::vector<std::string>{"a"});
  EXPECT_EQ(ChildIds(Top()), std::vector<std::string>{"Child"});
}

TEST_F(RegistrySource, AFileKeyNamedLikeThePackageReplacesItsPath) {
  Key("Tool", 4, "a.cod", "Tool");
  // The path of the package key is filed under the key's own name, so a file key of that name
  // takes its place; no numbered entry is made as for ALI files.
  Key("Tool\\Tool", 0, "b.cod");
  EXPECT_EQ(Load("Tool"), 0);
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(ModuleNames(Top()), std::vector<std::string>{"b"});
}

TEST_F(RegistrySource, OnlyTheApplicationsPassReadsAndTheSourceIsQuiet) {
  Key("Tool", 4, "a.cod", "Tool");
  for (uint32_t flags : {0x1u, 0x2u, 0x3u, 0x303u}) EXPECT_EQ(Load("Tool", flags), 0);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_EQ(source->GetStatus(), 2);
  EXPECT_EQ(source->GetKind(), 2);
  EXPECT_STREQ(source->GetLocation(), "Registry");
  // The two stale entries show that the call empties the list.
  std::list<PackageSummary> summaries(2);
  EXPECT_EQ(source->GetPackageSummaries(&summaries), 0);
  EXPECT_TRUE(summaries.empty());
  RegistryPackageSource missing(kParent, "Missing", 0x1234, 0);
  EXPECT_FALSE(missing.IsValid());
  EXPECT_FALSE(missing.acceptsId(0x9999));
  RegistryPackageSource noParent("Software\\Nowhere", "Tool", 0, 0);
  EXPECT_FALSE(noParent.IsValid());
}

}  // namespace
