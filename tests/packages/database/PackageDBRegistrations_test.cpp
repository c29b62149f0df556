/*
 * Checks how the package database keeps a user's registrations in step with descriptor files and
 * with the installed program. A test prepares registry values, builds a database over a folder of
 * descriptors and loads it. Installation values that differ between HKLM and HKCU lead to a folder
 * scan, while matching ones leave the registrations as they are. Candidates and sources are then
 * derived from the registrations, so the assertions look at both the registry and the database.
 * Later tests cover registry-backed packages, removal and the results of loading a single file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/PackageTestKit.h"
#include "packages/sources/ALIPackageSource.h"
#include "packages/sources/RegistryPackageSource.h"
#include "packages/sources/XMLPackageSource.h"
#include "xml/qorXML.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;

// This path is used in two hives: HKLM holds the machine's installation values and HKCU the user's
// copy that they are compared with.
constexpr const char* kSettings = "Software\\Orvanta\\Driftwhale\\Loader";
// Under HKCU, string values here map a package id to its descriptor path, while subkeys hold
// packages that live in the registry itself.
constexpr const char* kPackages = "Software\\Orvanta\\Driftwhale\\Loader\\Packages";
constexpr const char* kDeleted = "Software\\Orvanta\\Driftwhale\\Loader\\Deleted";
constexpr REGSAM kReadWrite = win::KEY_READ | win::KEY_WRITE;

// The id doubles as the display name, which keeps the descriptor minimal.
std::string Alx(const char* id) {
  return std::string("<loader version=\"1.0\"><application id=\"") + id + "\"><name>" + id +
         "</name></application></loader>";
}

// The string values of a key, by name.
std::map<std::string, std::string> Values(const char* path) {
  std::map<std::string, std::string> values;
  // The key is opened without creating it, so looking does not alter the state under test. An
  // absent key gives an empty map, the same as a key without string values.
  RegKey key(win::HKEY_CURRENT_USER, path, false, win::KEY_READ);
  if (!key.Handle()) return values;
  // The lambda captures nothing and reaches the map through the user pointer instead. Values that
  // are not REG_SZ are skipped.
  key.EnumValues(
      [](RegKey& self, const char* name, DWORD type, void* user) {
        std::string text;
        if (type == win::REG_SZ && self.QueryString(name, &text)) {
          (*static_cast<std::map<std::string, std::string>*>(user))[name] = text;
        }
        return true;
      },
      &values);
  return values;
}

bool KeyExists(HKEY root, const std::string& path) { return RegKey(root, path.c_str(), false, win::KEY_READ).Handle(); }

class RegistrationsTest : public ::testing::Test {
 protected:
  // The four files probe the extension check: two.ALX must be accepted despite its capitals,
  // tool.ali takes the other descriptor format, and skip.alxx must be ignored although it starts
  // like a valid extension. LOADER_HOME has to be set, since the folder path is built from it.
  void SetUp() override {
    folder = std::string(std::getenv("LOADER_HOME")) + "/apps";
    EnsureDirectory(folder.c_str());
    Write("one.alx", Alx("net.one"));
    Write("two.ALX", Alx("net.two"));
    Write("tool.ali", "<display_name>Tool\n");
    Write("skip.alxx", Alx("net.skip"));
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(folder + "/" + name) << text; }
  std::string Path(const std::string& name) { return folder + "/" + name; }
  // A null stamp leaves the timestamp value unwritten, so a test can work with the signature
  // alone.
  void Machine(DWORD signature, const char* stamp) {
    RegKey key(win::HKEY_LOCAL_MACHINE, kSettings, true, kReadWrite);
    key.SetDWORD("InstallSignature", signature);
    if (stamp) key.SetString("InstallerTimestamp", stamp);
  }
  void User(DWORD signature, const char* stamp) {
    RegKey key(win::HKEY_CURRENT_USER, kSettings, true, kReadWrite);
    key.SetDWORD("InstallSignature", signature);
    if (stamp) key.SetString("InstallerTimestamp", stamp);
  }
  DWORD UserSignature() {
    RegKey key(win::HKEY_CURRENT_USER, kSettings, false, win::KEY_READ);
    DWORD value = 0;
    key.QueryDWORD("InstallSignature", &value);
    return value;
  }
  // Each call gives a new database over the same folder and registry, so what carries over from
  // one to the next is what was stored there.
  std::unique_ptr<PackageDB> Database() {
    auto db = std::make_unique<PackageDB>(folder.c_str(), nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
    return db;
  }
  std::map<std::string, std::string> Registered() { return Values(kPackages); }

  pkgkit::InCom com;
  std::string folder;
  // The hardware id is needed for loading: LoadRegisteredPackages returns false for a
  // configuration without one, as the anonymous device shows further down.
  DeviceConfig config = [] {
    DeviceConfig device;
    device.SetParameter(DeviceConfig::kHardwareID, 0x8C0A);
    return device;
  }();
};

// The signatures share their upper half, 0x0001, and differ in the lower, 2 against 1. That counts
// as the same line, so the scan adds to the registrations and corrects them instead of starting
// afresh.
TEST_F(RegistrationsTest, NewerInstallationOfTheSameLineRescansOverTheRegistrations) {
  Machine(0x00010002, nullptr);
  User(0x00010001, nullptr);
  {
    RegKey packages(win::HKEY_CURRENT_USER, kPackages, true, kReadWrite);
    // No mine.alx is ever written to the folder, so this entry can only survive by being kept, not
    // by being found again.
    packages.SetString("net.mine", Path("mine.alx"));
    packages.SetString("net.one", "/old/one.alx");
  }
  auto db = Database();
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  EXPECT_EQ(db->GetHardwareId(), 0x8C0Au);
  // The user's copy takes over the machine's signature, so the next load sees no difference.
  EXPECT_EQ(UserSignature(), 0x00010002u);
  std::map<std::string, std::string> registered = Registered();
  EXPECT_EQ(registered["net.one"], Path("one.alx"));
  EXPECT_EQ(registered["net.two"], Path("two.ALX"));
  // An .ali file is registered under its display name.
  EXPECT_EQ(registered["Tool"], Path("tool.ali"));
  EXPECT_EQ(registered["net.mine"], Path("mine.alx"));
  EXPECT_EQ(registered.count("net.skip"), 0u);
  // Sources and candidates come from the registrations.
  EXPECT_EQ(db->GetCandidates().at("net.one").location, Path("one.alx"));
  EXPECT_EQ(db->GetCandidates().at("net.mine").location, Path("mine.alx"));
  // The kind of source follows the extension, whatever its case.
  EXPECT_NE(dynamic_cast<ALIPackageSource*>(db->FindPackageSource(Path("tool.ali").c_str())), nullptr);
  EXPECT_NE(dynamic_cast<XMLPackageSource*>(db->FindPackageSource(Path("two.ALX").c_str())), nullptr);

  // A second load without Reload keeps every registration.
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  EXPECT_EQ(Registered(), registered);
  ASSERT_TRUE(db->Reload(&config, 0));
  EXPECT_EQ(Registered(), registered);
}

// Here the upper halves differ, 0x0001 against 0x0002, so the old registrations are dropped before
// the scan. As mine.alx is not on disk, net.mine cannot return, while net.one does.
TEST_F(RegistrationsTest, AnotherInstallationLineDeletesTheRegistrationsFirst) {
  Machine(0x00010002, nullptr);
  User(0x00020001, nullptr);
  {
    RegKey packages(win::HKEY_CURRENT_USER, kPackages, true, kReadWrite);
    packages.SetString("net.mine", Path("mine.alx"));
  }
  auto db = Database();
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  EXPECT_EQ(Registered().count("net.mine"), 0u);
  EXPECT_EQ(Registered().count("net.one"), 1u);
  EXPECT_EQ(UserSignature(), 0x00010002u);
}

TEST_F(RegistrationsTest, UnchangedInstallationLoadsTheRegistrationsAsTheyAre) {
  {
    // The key is written directly because Machine would also store a signature, and this case is
    // about matching timestamps.
    RegKey machine(win::HKEY_LOCAL_MACHINE, kSettings, true, kReadWrite);
    machine.SetString("InstallerTimestamp", "2026-01-01");
  }
  User(0, "2026-01-01");
  {
    RegKey packages(win::HKEY_CURRENT_USER, kPackages, true, kReadWrite);
    packages.SetString("net.mine", Path("one.alx"));
    // Values of another type are passed over.
    packages.SetDWORD("net.number", 5);
    packages.SetString("net.copy", Path("one.alx"));
  }
  auto db = Database();
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  std::map<std::string, std::string> registered = Registered();
  // The two are net.mine and net.copy. The folder does hold one.alx, but without a scan its own
  // id, net.one, is not registered.
  EXPECT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered.count("net.one"), 0u);
  EXPECT_EQ(db->GetCandidates().size(), 2u);
  EXPECT_EQ(db->GetCandidates().count("net.number"), 0u);
  // A registration that names another file than the one chosen for its id
  // is a duplicate and goes.
  RegKey(win::HKEY_CURRENT_USER, kPackages, false, kReadWrite).SetString("net.copy", Path("two.ALX"));
  // The same database has to be used again: it still holds one.alx as the choice for net.copy, and
  // the changed registration is judged against that.
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  EXPECT_EQ(Registered().count("net.copy"), 0u);
  EXPECT_EQ(Registered().count("net.mine"), 1u);

  // Without a packages key the folder is scanned even so.
  RegKey(win::HKEY_CURRENT_USER, kSettings, false, kReadWrite).DeleteKeyTree("Packages");
  // The timestamps still match, so it is the absent key alone that causes this scan.
  auto again = Database();
  ASSERT_TRUE(again->LoadRegisteredPackages(&config, 0));
  EXPECT_EQ(Registered().count("net.one"), 1u);

  DeviceConfig anonymous;
  EXPECT_FALSE(again->LoadRegisteredPackages(&anonymous, 0));
}

TEST_F(RegistrationsTest, ApplicationInfoBecomesRegistryPackagesButTheDeviceOwnStay) {
  {
    RegKey info(win::HKEY_CURRENT_USER, (std::string(kSettings) + "\\ApplicationInfo\\Notes").c_str(), true,
                kReadWrite);
    info.SetString("Name", "Notes");
    info.SetDWORD("Flags", 4);
    RegKey memo(win::HKEY_CURRENT_USER, (std::string(kSettings) + "\\ApplicationInfo\\MEMOPAD").c_str(), true,
                kReadWrite);
    memo.SetString("Name", "Memo");
  }
  auto db = Database();
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  // The Notes entry is carried over as a subkey of the packages key, while MEMOPAD, an application
  // of the device itself, is not.
  EXPECT_TRUE(KeyExists(win::HKEY_CURRENT_USER, std::string(kPackages) + "\\Notes"));
  EXPECT_FALSE(KeyExists(win::HKEY_CURRENT_USER, std::string(kPackages) + "\\MEMOPAD"));
  ASSERT_EQ(db->GetCandidates().count("Notes"), 1u);
  // A registry package has no descriptor path, so its candidate carries this fixed word, while its
  // source is filed under the full key path.
  EXPECT_EQ(db->GetCandidates().at("Notes").location, "Registry");
  bool registry = false;
  for (const auto& [location, filed] : db->GetSources()) {
    if (location == "HKCU\\" + std::string(kPackages) + "\\Notes") registry = dynamic_cast<RegistryPackageSource*>(filed.get());
  }
  EXPECT_TRUE(registry);
  EXPECT_EQ(db->AddRegistryPackageSource("NoSuchKey"), nullptr);

  // Removing a registry package deletes its key and marks nothing deleted.
  Package package(db.get(), db->AddRegistryPackageSource("Notes"));
  package.SetText(PackageItem::kId, qor::QORString("Notes"));
  EXPECT_TRUE(db->RemovePackage(&package));
  EXPECT_FALSE(KeyExists(win::HKEY_CURRENT_USER, std::string(kPackages) + "\\Notes"));
  EXPECT_TRUE(Values(kDeleted).empty());
  EXPECT_EQ(db->GetCandidates().count("Notes"), 0u);
  // The key is already gone, so a second removal finds nothing to delete and reports false.
  EXPECT_FALSE(db->RemovePackage(&package));
  package.SetSource(nullptr);
}

TEST_F(RegistrationsTest, RemovedDescriptorsComeBackOnlyWhenAddedAgain) {
  auto db = Database();
  ASSERT_TRUE(db->LoadRegisteredPackages(&config, 0));
  PackageSource* source = db->FindPackageSource(Path("one.alx").c_str());
  ASSERT_NE(source, nullptr);
  Package package(db.get(), source);
  package.SetText(PackageItem::kId, qor::QORString("net.one"));
  EXPECT_TRUE(db->RemovePackage(&package));
  package.SetSource(nullptr);
  // Removing a file-backed package moves its entry from the packages key to the deleted key, path
  // included. The file stays on disk, and the mark is what keeps it from being picked up again.
  EXPECT_EQ(Values(kDeleted)["net.one"], Path("one.alx"));
  EXPECT_EQ(Registered().count("net.one"), 0u);
  EXPECT_EQ(db->GetDeletedPackages().count("net.one"), 1u);

  // The next load does not bring it back from the same file.
  db->CollectCandidates();
  EXPECT_EQ(db->GetCandidates().count("net.one"), 0u);

  int status = -1;
  PackageSource* given = nullptr;
  // The last argument asks for registration. Adding the file on purpose lifts the deletion mark,
  // writes the registration again and restores the candidate.
  EXPECT_TRUE(db->LoadPackageFile(Path("one.alx").c_str(), &status, &given, true));
  EXPECT_EQ(status, 0);
  // The source object survived the removal and is reused, not built a second time.
  EXPECT_EQ(given, source);
  EXPECT_TRUE(Values(kDeleted).empty());
  EXPECT_EQ(Registered()["net.one"], Path("one.alx"));
  EXPECT_EQ(db->GetCandidates().at("net.one").location, Path("one.alx"));
}

TEST_F(RegistrationsTest, LoadPackageFileStatuses) {
  auto db = Database();
  Write("broken.alx", "<loader");
  Write("marked.alx", Alx("net.marked"));
  int status = -1;
  PackageSource* source = nullptr;
  EXPECT_FALSE(db->LoadPackageFile(Path("broken.alx").c_str(), &status, &source, false));
  // A syntax error still hands back a source, and it stays filed under its path.
  EXPECT_EQ(status, PackageSource::kXmlSyntax);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(db->FindPackageSource(Path("broken.alx").c_str()), source);
  // The descriptor itself is well formed, so the failure comes from the mark alone: 3 goes in,
  // status 13 comes out, and the source pointer is reset to null.
  db->MarkDescriptorFiles(folder.c_str(), "marked.alx", 3);
  EXPECT_FALSE(db->LoadPackageFile(Path("marked.alx").c_str(), &status, &source, false));
  EXPECT_EQ(status, 13);
  EXPECT_EQ(source, nullptr);
  EXPECT_TRUE(db->LoadPackageFile(Path("two.ALX").c_str(), &status, &source, false));
  // With false as the last argument the package becomes a candidate but the registry is left
  // alone.
  EXPECT_EQ(Registered().count("net.two"), 0u);
  EXPECT_EQ(db->GetCandidates().count("net.two"), 1u);

  // The same descriptor twice is one source that accepts both ids.
  PackageSource* first = db->AddPackageSource(Path("two.ALX").c_str(), 0x1, 0, 0, false, nullptr);
  PackageSource* second = db->AddPackageSource(Path("two.ALX").c_str(), 0x2, 0, 0, false, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->acceptsId(0x1));
  EXPECT_TRUE(first->acceptsId(0x2));
  // The ids are kept as separate values and not merged as bits: 0x1 | 0x2 would be 0x3, which is
  // refused.
  EXPECT_FALSE(first->acceptsId(0x3));
  // Neither X.ALI nor x.txt was written, so the extension alone decides the type, with XML for one
  // that is not recognised.
  EXPECT_NE(dynamic_cast<ALIPackageSource*>(db->AddPackageSource(Path("X.ALI").c_str(), 0, 0, 0, false, nullptr)),
            nullptr);
  EXPECT_NE(dynamic_cast<XMLPackageSource*>(db->AddPackageSource(Path("x.txt").c_str(), 0, 0, 0, false, nullptr)),
            nullptr);
}

}  // namespace
