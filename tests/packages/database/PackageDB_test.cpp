/*
 * Drives a package database in two ways: by loading XML containers, which build packages, modules
 * and a target device, and by running recording sources through the selection passes. Recording
 * sources write their location and the pass flags to a shared journal, so a test can compare the
 * exact order of passes. Selection needs a hardware id and the device list text first; from these
 * the target device is made, sources that reject the device are dropped, and the later passes run.
 * Counts of living kit modules show whether a failed load or a destroyed database let go of its
 * modules. The last tests cover the two constructors and modules meant for download.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/database/PackageTestKit.h"
#include "packages/specs/PackageSpecification.h"
#include "xml/qorXML.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::KitModule;
using pkgkit::Module;
using pkgkit::RecordingSource;
using qorXML::qi_ptr;

// The path is a macro that the build has to define. If the file cannot be opened the text is
// empty, and tests that expect a known device then fail.
std::string DeviceList() {
  std::ifstream in(PACKAGES_DEVICE_LIST);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The priority must be equal, but the text need only occur somewhere in the line.
bool Logged(LogCapture& log, int priority, const std::string& text) {
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.priority == priority && line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Gives a test a database whose module kinds are replaced by recording ones, a device
// configuration, and the journal that sources added through AddSource write to.
class PackageDBTest : public ::testing::Test {
 protected:
  // Done before the test body, so that CreateModule never reaches the real module kinds in these
  // tests.
  void SetUp() override { db.SetModuleKindsForTesting(kinds.Make()); }

  // The document is kept in the fixture, so the parsed tree outlives the call. A parse error is
  // reported with the text but does not stop the load.
  bool LoadContainer(const std::string& text, PackageSource* source = nullptr) {
    document = qorXML::createDocument();
    EXPECT_EQ(document->loadXML(qor::QORString(text.c_str())), qorXML::xmlSuccess) << text;
    return db.LoadPackageElement(document->documentElement().get(), nullptr, nullptr, source);
  }

  // A device of the device list: hardware id 0x8C0A, 16 MiB, vendor 100.
  void MakeDevice(uint32_t hardwareId = 0x8C0A) {
    config.SetParameter(DeviceConfig::kHardwareID, hardwareId);
    // The size is in KB: 16384 / 1024 gives the "16M" that the target device later shows.
    config.SetParameter(DeviceConfig::kFlashSizeKB, 16384);
    config.SetParameter(DeviceConfig::kVendorID, 100);
    config.SetOSModule(std::make_shared<KitModule>(DeviceModule::kArm, "net_qor_os", "4.2.0.1",
                                                   std::map<int, int>{}, true));
    // The target device is looked up in this text, so it must be set before sources are selected.
    db.SetDeviceDescriptionText(DeviceList());
  }

  // The database takes ownership and hands back the same object, which makes the downcast valid.
  // In these tests a source without ids is kept for whatever device is selected, while one with
  // ids must list the hardware id.
  RecordingSource* AddSource(const std::string& location, std::vector<uint32_t> ids = {}) {
    return static_cast<RecordingSource*>(
        db.AddSource(location, std::make_unique<RecordingSource>(location, std::move(ids), &journal)));
  }

  // Comes before the database, so it is set up earlier and torn down later.
  pkgkit::InCom com;
  pkgkit::KitKinds kinds;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  DeviceConfig config;
  std::vector<std::string> journal;
  qi_ptr<qorXML::xmlDocument> document;
};

// Carries one example of each thing the loader treats specially: a required system package with
// the OS module, an id used twice, a nested package, and an os element with a filter instruction.
// The module size stays open because it decides whether a target device can be made.
const char* kBundle =
    "<packagedb hwid=\"0x0a04001e\" bundle-ver=\"4.2.0.1\" platform-ver=\"1.0\" apps-ver=\"4.2.1\" vendorid=\"100\">"
    "<package id=\"net.qor.os\" system=\"1\" required=\"1\"><modules>"
    "<module name=\"net_qor_os\" version=\"4.2.0.1\" hwid=\"0x0a04001e\" size=\"%SIZE%\" JVMLevel=\"1.2\"/>"
    "</modules></package>"
    "<package id=\"app\"><modules><module name=\"app\" version=\"1.0\"/></modules>"
    "<package id=\"app.child\"/></package>"
    "<package id=\"app\"/>"
    "<os _filterInstr=\"strict:color\" _other=\"x\" color=\"red\"/>"
    "</packagedb>";

std::string Bundle(const char* size) {
  std::string text = kBundle;
  // The mark %SIZE% is six characters long; the size is in bytes.
  text.replace(text.find("%SIZE%"), 6, size);
  return text;
}

// The target device is built from three places: the container's attributes, the OS module of the
// system package and the os element.
TEST_F(PackageDBTest, BundleContainerBuildsPackagesAndATargetDevice) {
  ASSERT_TRUE(LoadContainer(Bundle("16777216")));
  TargetDevice* target = db.GetTargetDevice();
  ASSERT_NE(target, nullptr);
  // 16777216 bytes are 16384 KB, which is 16 MiB.
  EXPECT_STREQ(target->GetDefinition("_flashSize"), "16M");
  // Taken from bundle-ver, not from platform-ver, which is "1.0" in the container.
  EXPECT_STREQ(target->GetDefinition("_platformVersion"), "4.2.0.1");
  EXPECT_STREQ(target->GetDefinition("_appsVersion"), "4.2.1");
  EXPECT_STREQ(target->GetDefinition("_driftwhaleVersion"), "4.2.1");
  EXPECT_STREQ(target->GetDefinition("_vendorID"), "100");
  EXPECT_STREQ(target->GetDefinition("color"), "red");
  // Attributes of the os element that begin with an underscore are not copied as definitions,
  // while color is.
  EXPECT_EQ(target->GetDefinition("_other"), nullptr);
  // The instruction "strict:color" is what puts color among the strict attributes.
  EXPECT_EQ(target->GetStrictAttributes().count("color"), 1u);
  auto* file = dynamic_cast<PackageFile*>(target->GetPackageItem());
  ASSERT_NE(file, nullptr);
  // Attribute 3 holds the size in KB: 16777216 / 1024.
  EXPECT_EQ(file->GetModulePtr(0)->GetAttribute(3), 16384);
  EXPECT_EQ(file->GetModulePtr(0)->GetAttribute(1), 0x0a04001e);
  // The JVM level "1.2" is packed with the major number in the upper 16 bits and the minor number
  // in the lower: 1 << 16 | 2.
  EXPECT_EQ(file->GetValue(5), 0x10002);
  EXPECT_TRUE(file->HasFlag(PackageItem::kSystem));
  // The second package of an id stays in the tree; the index keeps the first.
  Package* app = db.FindPackage("app");
  ASSERT_NE(app, nullptr);
  // One module shows that this is the first "app"; the second has none.
  EXPECT_EQ(app->GetModuleCount(), 1);
  // The OS package and both "app" packages; app.child sits one level deeper.
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 3);
  EXPECT_NE(db.FindPackage("app.child"), nullptr);
}

// A container that names a bundle but yields no target device is rolled back completely: packages,
// files, both the tree and the index, and the modules themselves.
TEST_F(PackageDBTest, BundleWithoutTargetDeviceIsUndone) {
  LogCapture log;
  int before = KitModule::alive;
  // 1023 bytes divide down to 0 KB, which is refused as a flash size.
  EXPECT_FALSE(LoadContainer(Bundle("1023")));
  EXPECT_TRUE(Logged(log, 1, "Failed to create target device: invalid hardware ID or flashsize"));
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_TRUE(db.GetPackageFiles().empty());
  EXPECT_FALSE(db.HasPackages());
  EXPECT_TRUE(db.GetModulesByKey().empty());
  EXPECT_EQ(KitModule::alive, before);
  EXPECT_EQ(db.GetTargetDevice(), nullptr);

  // 1024 bytes are 1 KB and therefore accepted, though in whole MiB that is shown as 0. Loading
  // into the same database also shows that the rollback left nothing in the way.
  ASSERT_TRUE(LoadContainer(Bundle("1024")));
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_flashSize"), "0M");
}

// The counterpart of the rollback: when the attributes or the system package are missing, the call
// returns false as well but the packages stay. A false result alone therefore does not tell
// whether packages were loaded.
TEST_F(PackageDBTest, BundleWithoutSystemPackageOrAttributesKeepsPackages) {
  std::string noApps = Bundle("16777216");
  // 17 is the length of the attribute with its leading space.
  noApps.erase(noApps.find(" apps-ver=\"4.2.1\""), 17);
  EXPECT_FALSE(LoadContainer(noApps));
  EXPECT_TRUE(db.HasPackages());
  EXPECT_EQ(db.GetTargetDevice(), nullptr);
  db.Clear();
  EXPECT_FALSE(LoadContainer("<packagedb hwid=\"1\" bundle-ver=\"1\" platform-ver=\"1\" apps-ver=\"1\">"
                             "<package id=\"app\"/></packagedb>"));
  EXPECT_NE(db.FindPackage("app"), nullptr);
  LogCapture log;
  db.Clear();
  // Attributes and system package are present here, so the attempt gets as far as looking for the
  // OS node and logs that it is missing.
  EXPECT_FALSE(LoadContainer("<packagedb hwid=\"1\" bundle-ver=\"1\" platform-ver=\"1\" apps-ver=\"1\">"
                             "<package id=\"os\" system=\"1\" required=\"1\"/></packagedb>"));
  EXPECT_TRUE(Logged(log, 1, "Failed to create target device: missing OS XML node"));
}

// A candidate ties a package id to the one source allowed to supply it; an id without a candidate
// may come from whichever source is loaded.
TEST_F(PackageDBTest, UnfavourableCandidatesAreSkipped) {
  LogCapture log;
  PackageSource* mine = AddSource("/bundles/mine.alx");
  AddSource("/bundles/other.alx");
  PackageSummary summary;
  summary.id = "theirs";
  db.SetCandidate(PackageCandidate(summary, "/bundles/other.alx"));
  summary.id = "ours";
  db.SetCandidate(PackageCandidate(summary, "/bundles/mine.alx"));
  // The result is not checked: the container has no bundle attributes, and the test is about which
  // packages appear.
  LoadContainer("<packagedb><package id=\"theirs\"/><package id=\"ours\"/><package id=\"free\"/></packagedb>", mine);
  EXPECT_EQ(db.FindPackage("theirs"), nullptr);
  EXPECT_NE(db.FindPackage("ours"), nullptr);
  EXPECT_NE(db.FindPackage("free"), nullptr);
  EXPECT_EQ(db.FindPackage("ours")->GetSource(), mine);
  EXPECT_TRUE(Logged(log, 20, "Skip loading unfavourable package \"theirs\" from \"/bundles/mine.alx\""));
  // The location is compared without regard to case.
  EXPECT_TRUE(db.IsPreferredSource("ours", "/BUNDLES/mine.alx"));
  EXPECT_FALSE(db.IsPreferredSource("ours", "/bundles/other.alx"));
  // A source going away leaves its packages without a source.
  EXPECT_TRUE(db.RemoveSource(mine));
  EXPECT_EQ(db.FindPackage("ours")->GetSource(), nullptr);
  // The source is gone, so the pointer serves only as a value that is no longer found.
  EXPECT_FALSE(db.RemoveSource(mine));
}

// Packages name a parent by id and are moved in one pass afterwards, so a parent may be created
// later than its child. A move happens only from the top level, to a parent that exists, and
// without closing a loop.
TEST_F(PackageDBTest, DynamicLinkingMovesNamedChildren) {
  LogCapture log;
  Package* parent = AddPackage(db, "parent");
  Package* child = AddPackage(db, "child");
  child->SetParentId("parent");
  Package* orphan = AddPackage(db, "orphan");
  orphan->SetParentId("nobody");
  // Created beneath parent already, so the other parent it names is ignored and logged.
  Package* nested = AddPackage(db, "nested", parent);
  nested->SetParentId("orphan");
  // Two packages naming each other: one moves, the loop is refused.
  Package* a = AddPackage(db, "loop.a");
  Package* b = AddPackage(db, "loop.b");
  // The first of the pair moves beneath loop.b. Moving loop.b beneath loop.a would then make a
  // cycle, so it stays at the root.
  a->SetParentId("loop.b");
  b->SetParentId("loop.a");
  Package* self = AddPackage(db, "self");
  self->SetParentId("self");

  db.performDynamicPackageLinking();
  EXPECT_EQ(child->GetParent(), parent);
  EXPECT_EQ(orphan->GetParent(), db.GetRoot());
  EXPECT_EQ(nested->GetParent(), parent);
  EXPECT_EQ(a->GetParent(), b);
  EXPECT_EQ(b->GetParent(), db.GetRoot());
  EXPECT_EQ(self->GetParent(), db.GetRoot());
  EXPECT_TRUE(Logged(log, 10,
                     "Bad alx definition: app \"nested\" is already a child of \"parent\". Ignore re-definition of "
                     "parent to \"orphan\""));
  // One line is expected in total: an unknown parent, a loop and a package naming itself stay at
  // the root without this message.
  int logged = 0;
  for (const std::string& text : log.Texts()) logged += text.find("Bad alx definition") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

// The applications version is a vote among the net_qor_dw modules, because a device may carry
// modules of several versions.
TEST_F(PackageDBTest, AutoversionCountsNetQorDwModules) {
  struct Case {
    std::vector<const char*> versions;
    const char* expected;
  };
  const Case cases[] = {
      {{"4.2.0.1", "4.2.0.1", "4.2.1.0"}, "4.2.0.1"},
      {{"4.2.1.0", "4.2.0.1"}, "4.2.0.1"},
  };
  for (const Case& c : cases) {
    DeviceConfig device;
    int n = 0;
    for (const char* version : c.versions) {
      // Uppercase names show that the prefix is matched without regard to case; the number keeps
      // them distinct.
      std::string name = "NET_QOR_DW_" + std::to_string(n++);
      device.AddModule(Module(DeviceModule::kJava, name.c_str(), version));
    }
    // Lies outside the prefix, so its 9.9 has no vote and the log speaks of three modules, not
    // four.
    device.AddModule(Module(DeviceModule::kJava, "net_qor_other", "9.9"));
    LogCapture log;
    std::string version;
    ASSERT_TRUE(getDWAppsVersionFromDeviceConfig(&version, &device));
    EXPECT_EQ(version, c.expected);
    if (c.versions.size() == 3) {
      EXPECT_TRUE(Logged(log, 20, "Autoversion for \"net_qor_dw_*\" modules is 4.2.0.1 (2/3 modules)"));
    }
  }
  DeviceConfig none;
  // Starts with a value to show that a failed call empties the result.
  std::string version = "x";
  EXPECT_FALSE(getDWAppsVersionFromDeviceConfig(&version, &none));
  EXPECT_EQ(version, "");
  EXPECT_FALSE(getDWAppsVersionFromDeviceConfig(&version, nullptr));
}

// Modules are indexed by path and by name. What happens to a name already in use depends on
// whether a target device is set.
TEST_F(PackageDBTest, RegistrationKeepsDuplicatesOnlyWithoutTargetDevice) {
  auto first = db.RegisterModule("/p/x.cod", Module(DeviceModule::kJava, "one"));
  auto second = db.RegisterModule("/p/x.cod", Module(DeviceModule::kJava, "two"));
  // The path index keeps the latest module, while the name index still holds the earlier one as
  // well.
  EXPECT_EQ(db.GetModulesByKey().at("/p/x.cod"), second);
  EXPECT_EQ(db.GetModulesByName().count("one"), 1u);
  EXPECT_EQ(db.GetModulesByName().count("two"), 1u);
  EXPECT_FALSE(db.notInModuleNameSet("one"));
  // Unlike the prefix match for the applications version, this lookup respects case.
  EXPECT_TRUE(db.notInModuleNameSet("ONE"));
  EXPECT_EQ(db.RegisterModule("/p/null", nullptr), nullptr);
  EXPECT_EQ(db.GetModulesByKey().count("/p/null"), 0u);

  db.RegisterModule("/p/y.cod", Module(DeviceModule::kJava, "one"));
  EXPECT_EQ(db.GetModulesByName().count("one"), 2u);

  // Sets a target device and brings in a module named "app"; from here on a second module of that
  // name is refused.
  ASSERT_TRUE(LoadContainer(Bundle("16777216")));
  LogCapture log;
  int before = KitModule::alive;
  EXPECT_EQ(db.RegisterModule("/q/z.cod", Module(DeviceModule::kJava, "app")), nullptr);
  EXPECT_EQ(KitModule::alive, before);
  EXPECT_EQ(db.GetModulesByKey().count("/q/z.cod"), 1u);
  // The path stays in the index with a null module, so code that looks up a path must allow for
  // null as well as for a missing key.
  EXPECT_EQ(db.GetModulesByKey().at("/q/z.cod"), nullptr);
  EXPECT_TRUE(Logged(log, 1, "Duplicate module: \"app\" found at \"/q/z.cod\" discarded"));
}

TEST_F(PackageDBTest, CreateModuleTriesJavaFirstAndRemembersPaths) {
  // A missing path is only tried as Java.
  EXPECT_EQ(db.CreateModule("/no/such/file.cod", 2), nullptr);
  EXPECT_EQ(kinds.attempts, (std::vector<std::string>{"java:/no/such/file.cod"}));

  std::string path = std::string(std::getenv("LOADER_HOME")) + "/image.bin";
  std::ofstream(path) << "image";
  kinds.attempts.clear();
  // The second argument selects what is tried after Java: 3 leads to builtin and 1 to intel.
  EXPECT_EQ(db.CreateModule(path.c_str(), 3), nullptr);
  EXPECT_EQ(kinds.attempts, (std::vector<std::string>{"java:" + path, "builtin:" + path}));
  kinds.attempts.clear();
  db.CreateModule(path.c_str(), 1);
  EXPECT_EQ(kinds.attempts, (std::vector<std::string>{"java:" + path, "intel:" + path}));

  // A made module is handed out again without another look at the file.
  ModuleKinds found = kinds.Make();
  // Lets one kind succeed, with argument 0, so there is a module to remember.
  found.arm = [](const char*) -> std::shared_ptr<DeviceModule> { return Module(DeviceModule::kArm, "os"); };
  db.SetModuleKindsForTesting(found);
  std::string other = path + ".2";
  std::ofstream(other) << "image";
  auto made = db.CreateModule(other.c_str(), 0);
  ASSERT_NE(made, nullptr);
  kinds.attempts.clear();
  // The same pointer comes back and nothing is tried, so the path alone identifies the module.
  EXPECT_EQ(db.CreateModule(other.c_str(), 0), made);
  EXPECT_TRUE(kinds.attempts.empty());
}

// Without a container the target device is put together from the configuration and the device
// list: flash size and vendor from the parameters, platform version from the OS module,
// applications version from the net_qor_dw module and model from the list.
TEST_F(PackageDBTest, PrepareTargetDeviceFromTheDeviceList) {
  MakeDevice();
  DeviceConfig::ModulePtr dw = Module(DeviceModule::kJava, "net_qor_dw_ui", "4.2.1");
  config.AddModule(dw);
  ASSERT_TRUE(db.SelectPackageSources(&config, false, nullptr));
  TargetDevice* target = db.GetTargetDevice();
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->GetDefinition("_flashSize"), "16M");
  EXPECT_STREQ(target->GetDefinition("_vendorID"), "100");
  EXPECT_STREQ(target->GetDefinition("_platformVersion"), "4.2.0.1");
  EXPECT_STREQ(target->GetDefinition("_appsVersion"), "4.2.1");
  EXPECT_STREQ(target->GetDefinition("model"), "8700");
  ASSERT_GT(db.GetRoot()->GetModuleCount(), 0);
  // The target's own item is placed first among the root's modules.
  EXPECT_EQ(db.GetRoot()->GetModule(0), target->GetPackageItem());
  EXPECT_EQ(db.GetRoot()->GetModule(0)->GetValue(5), 0x10002);
  // Languages from packages is cleared: the level is the device's own.
  EXPECT_FALSE(db.GetLanguagesFromPackages());
  EXPECT_EQ(db.GetResultingJVMLevel(), 0x10002);

  // Already set: nothing changes.
  EXPECT_FALSE(db.PrepareTargetDevice(0x8C0A));
  EXPECT_EQ(db.GetTargetDevice(), target);
}

// An unknown device is logged, but selecting sources still succeeds; callers have to check the
// target device itself.
TEST_F(PackageDBTest, PrepareTargetDeviceRefusals) {
  MakeDevice(0x9999);
  LogCapture log;
  ASSERT_TRUE(db.SelectPackageSources(&config, false, nullptr));
  EXPECT_EQ(db.GetTargetDevice(), nullptr);
  EXPECT_TRUE(Logged(log, 1, "Device info for hardwareID 0x9999 could not be found."));
  EXPECT_EQ(db.GetRoot()->GetModuleCount(), 0);
  // Switched on so that the next check can show that a refused call leaves the setting as it was,
  // whereas a successful one clears it.
  db.SetLanguagesFromPackages(true);
  EXPECT_FALSE(db.PrepareTargetDevice(0x0300));  // Intel family
  EXPECT_TRUE(db.GetLanguagesFromPackages());
  EXPECT_FALSE(db.PrepareTargetDevice(0));
}

// Sources are asked in passes told apart by their flags; the journal stays empty when selection
// stops before the first pass.
TEST_F(PackageDBTest, SelectPackageSourcesPasses) {
  AddSource("/s/a.alx");
  EXPECT_FALSE(db.SelectPackageSources(&config, true, nullptr));  // no hardware id
  EXPECT_TRUE(journal.empty());

  MakeDevice();
  std::atomic<bool> cancel{true};
  // The flag is already set on entry, so no source is asked.
  EXPECT_FALSE(db.SelectPackageSources(&config, true, &cancel));
  EXPECT_TRUE(journal.empty());

  cancel = false;
  ASSERT_TRUE(db.SelectPackageSources(&config, false, &cancel));
  EXPECT_EQ(journal, (std::vector<std::string>{"/s/a.alx:3", "/s/a.alx:4"}));

  journal.clear();
  db.SetTargetDevice(nullptr);
  ASSERT_TRUE(db.SelectPackageSources(&config, true, &cancel));
  // Passing true adds a pass with flags 2 between the first, 3, and the one for applications, 4.
  EXPECT_EQ(journal, (std::vector<std::string>{"/s/a.alx:3", "/s/a.alx:2", "/s/a.alx:4"}));
}

TEST_F(PackageDBTest, SelectPackageSourcesForALicenseeDeviceAndWithoutTarget) {
  AddSource("/s/a.alx");
  config.SetParameter(DeviceConfig::kHardwareID, 0x0A0A);  // family 3, not in the list
  db.SetDeviceDescriptionText(DeviceList());
  ASSERT_TRUE(db.SelectPackageSources(&config, true, nullptr));
  // Without a target device there is one pass only: 259 is the 3 of the first pass with 256 added.
  EXPECT_EQ(journal, (std::vector<std::string>{"/s/a.alx:259"}));
}

// A source that does not list the hardware id is removed from the database, not merely skipped, so
// a later selection for another device does not get it back.
TEST_F(PackageDBTest, SourcesRejectingTheDeviceAreDiscarded) {
  LogCapture log;
  AddSource("/s/a.alx", {0x1});
  AddSource("/s/b.alx", {0x2, 0x8C0A});
  MakeDevice();
  ASSERT_TRUE(db.SelectPackageSources(&config, false, nullptr));
  EXPECT_EQ(db.GetSources().size(), 1u);
  EXPECT_TRUE(Logged(log, 20, "Discarding package source \"/s/a.alx\""));
  EXPECT_TRUE(Logged(log, 20, "Retaining package source \"/s/b.alx\""));

  AddSource("/s/c.alx", {0x3});
  // Neither remaining source lists this id, so both go, and the call still returns true.
  config.SetParameter(DeviceConfig::kHardwareID, 0x7777);
  ASSERT_TRUE(db.SelectPackageSources(&config, false, nullptr));
  EXPECT_TRUE(db.GetSources().empty());
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
}

// Cancelling takes effect between two sources of the same pass, not only between passes.
TEST_F(PackageDBTest, CancelBetweenApplicationSources) {
  MakeDevice();
  std::atomic<bool> cancel{false};
  RecordingSource* first = AddSource("/s/a.alx");
  AddSource("/s/b.alx");
  first->onLoad = [&cancel](PackageDB*, uint32_t flags, const std::atomic<bool>*) {
    // The earlier pass runs for both sources; the flag is raised once the first one is asked for
    // applications.
    if (flags == PackageDB::loadApplications) cancel = true;
  };
  EXPECT_FALSE(db.SelectPackageSources(&config, false, &cancel));
  // The second source would have added "/s/b.alx:4" after this entry.
  EXPECT_EQ(journal.back(), "/s/a.alx:4");
}

// Runs the passes from plain values instead of a device configuration, and shows how many passes
// remain as less is known about the device.
TEST_F(PackageDBTest, LoadPackagesFromSourcesPasses) {
  LogCapture log;
  AddSource("/s/a.alx");
  db.SetDeviceDescriptionText(DeviceList());
  ASSERT_TRUE(db.LoadPackagesFromSources(0x8C0A, 0, 100, true));
  // These are the flags 3, 2 and 4 of a normal selection with extra bits: 771 is 512 + 256 + 3,
  // 770 is 512 + 256 + 2 and 516 is 512 + 4.
  EXPECT_EQ(journal, (std::vector<std::string>{"/s/a.alx:771", "/s/a.alx:770", "/s/a.alx:516"}));
  // Size 0 was passed and 16 is logged, so zero means that the size is filled in; the 8 passed
  // further down is logged as it is.
  EXPECT_TRUE(Logged(log, 20, "Initiating PackageDB load for HWID=0x00008c0a, memory size 16"));
  EXPECT_EQ(db.GetDeviceConfig(), nullptr);
  ASSERT_NE(db.GetTargetDevice(), nullptr);
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_vendorID"), "100");

  // Hardware id 0 and no system candidate: the passes run without a device.
  journal.clear();
  ASSERT_TRUE(db.LoadPackagesFromSources(0, 0, 0, true));
  EXPECT_EQ(journal, (std::vector<std::string>{"/s/a.alx:771", "/s/a.alx:516"}));
  // An id the list does not know: the first pass only.
  journal.clear();
  // The target device from the first load would otherwise still be in place.
  db.SetTargetDevice(nullptr);
  ASSERT_TRUE(db.LoadPackagesFromSources(0x9999, 8, 0, false));
  EXPECT_EQ(journal, (std::vector<std::string>{"/s/a.alx:771"}));
  EXPECT_TRUE(Logged(log, 20, "memory size 8"));
}

// Fills a database by hand, clears it and loads a container, so that modules from both ways count
// towards the balance taken after the block.
TEST_F(PackageDBTest, DestructionReleasesEverything) {
  // Taken outside the block, so the comparison comes after the database is destroyed.
  int before = KitModule::alive;
  {
    PackageDB scoped(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
    pkgkit::KitKinds local;
    scoped.SetModuleKindsForTesting(local.Make());
    Package* package = AddPackage(scoped, "p");
    AddFile(scoped, package, scoped.RegisterModule("/m", Module(DeviceModule::kJava, "m")));
    scoped.AddSource("/s", std::make_unique<RecordingSource>("/s"));
    document = qorXML::createDocument();
    document->loadXML(qor::QORString(Bundle("16777216").c_str()));
    scoped.Clear();
    ASSERT_TRUE(scoped.LoadPackageElement(document->documentElement().get(), nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(KitModule::alive, before);
}

}  // namespace

namespace {

// A specification that answers only its type and version.
class TypedSpecification : public PackageSpecification {
 public:
  // The two stored values are what the construction test varies; the remaining answers are fixed,
  // and lists passed in are emptied so that no old contents remain.
  TypedSpecification(int type, uint64_t version) : type_(type), version_(version) {}
  int32_t getFileCount() override { return 0; }
  int32_t getTotalBytes() override { return 0; }
  int32_t getFileList(std::set<std::string>* files) override { return static_cast<int32_t>(files->size()); }
  PackageProvider* getProvider() override { return nullptr; }
  std::string getName() override { return "spec"; }
  int32_t getType() override { return type_; }
  bool readsFromSource() override { return false; }
  bool supportsHardwareId(uint32_t) override { return true; }
  int32_t getHardwareIds(std::vector<uint32_t>* ids) override {
    ids->clear();
    return 0;
  }
  int32_t getModelNames(std::vector<std::string>* names) override {
    names->clear();
    return 0;
  }
  int32_t getMemorySizes(std::set<uint32_t>* sizes) override {
    sizes->clear();
    return 0;
  }
  int32_t getLanguages(std::set<uint32_t>* languages) override {
    languages->clear();
    return 0;
  }
  bool getSystemVersions(std::string*, std::string*) override { return false; }
  std::string getPackageDBCacheText() override { return std::string(); }
  qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() override { return nullptr; }
  uint64_t getVersion() override { return version_; }
  std::string getDirectory() override { return "/specs/"; }
  int32_t getDescriptorFiles(std::set<std::string>* files) override {
    files->clear();
    return 0;
  }
  uint32_t getFlags() override { return 0; }
  bool getVendorXML(std::string*) override { return false; }
  bool getDeviceXML(std::string*) override { return false; }
  bool filesPresent(bool) override { return true; }
  bool isWebPackage() override { return false; }
  int32_t getSourceKind() override { return 0; }
  int32_t getProviderId() override { return 0; }
  bool getLoadFlag() override { return false; }

 private:
  int type_;
  uint64_t version_;
};

// Contrasts the two constructors: one takes its versions from a specification, the other from
// text, with registry keys derived from the product key.
TEST(PackageDBConstructionTest, SpecificationConstructorTakesSystemVersions) {
  pkgkit::InCom com;
  const uint64_t version = 0x0004000200000001ull;
  for (int type : {0, 1, 2, 5}) {
    TypedSpecification specification(type, version);
    packagedb::PackageDB db(&specification);
    // Types 1 and 2 pass their version on as both chosen and requested; types 0 and 5 leave both
    // at 0.
    bool system = type == 1 || type == 2;
    EXPECT_EQ(db.GetChosenSystemVersion(), system ? version : 0) << type;
    EXPECT_EQ(db.GetRequestedOsVersion(), system ? version : 0) << type;
    EXPECT_FALSE(db.GetLanguagesFromPackages());
    EXPECT_EQ(db.GetSettingsKey(), "");
  }
  packagedb::PackageDB engine("/app", "/cache", "Software\\Orvanta\\Driftwhale", 0x0409, "4.2.0.1");
  EXPECT_EQ(engine.GetSettingsKey(), "Software\\Orvanta\\Driftwhale\\Loader");
  EXPECT_EQ(engine.GetPackagesKey(), "Software\\Orvanta\\Driftwhale\\Loader\\Packages");
  EXPECT_EQ(engine.GetRequestedOsVersion(), 0x0004000200000001ull);
  EXPECT_EQ(engine.GetChosenSystemVersion(), 0u);
  EXPECT_TRUE(engine.GetLanguagesFromPackages());
  EXPECT_TRUE(engine.HasRequestedVersions());
  EXPECT_TRUE(engine.approve());
  EXPECT_EQ(engine.GetRoot()->GetParent(), nullptr);
  EXPECT_TRUE(engine.GetRoot()->IsTopLevel());
}

}  // namespace

namespace {

// Download modules are described entirely by the caller, so type, size, address and digest can be
// checked without fetching the file.
TEST(PackageDBDownloadTest, DownloadModulesCarryAddressAndDigest) {
  pkgkit::InCom com;
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  std::string digest(128, 'c');
  std::shared_ptr<DeviceModule> module = db.GetDownloadModule("/cache/a/b.cod", "b", "1.2", digest.c_str(),
                                                              "https://h/dl/a/b.cod", 4096, 0, nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetType(), DeviceModule::kJava);
  EXPECT_TRUE(module->IsWebDownload());
  EXPECT_EQ(module->GetDownloadAddress(), "https://h/dl/a/b.cod");
  EXPECT_EQ(module->GetDownloadDigest(), digest);
  EXPECT_STREQ(module->GetPath(), "/cache/a/b.cod");
  EXPECT_EQ(module->GetAttribute(3), 4096);
  // The same local path gives the same module.
  EXPECT_EQ(db.GetDownloadModule("/cache/a/b.cod", "other", "9", "", "", 1, 0, nullptr), module);
}

}  // namespace
