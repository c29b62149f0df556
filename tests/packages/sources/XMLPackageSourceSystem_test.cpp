/*
 * Checks how an OS file is picked from a descriptor's system element and what that choice does to
 * the packages loaded after it. Candidates are tried in document order against the device
 * configuration, and the first that fits becomes the target device with its definitions. Those
 * definitions then filter the applications, and system applications receive the OS file as a
 * module. The configuration must therefore be handed to the database before a load, and the tests
 * clear the old target device wherever a fresh choice has to be proved.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/sources/SourceTestKit.h"
#include "packages/sources/XMLPackageSource.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;
using srckit::Cod;
using srckit::Logged;
using srckit::Os;
using srckit::WriteFile;

constexpr uint32_t kHardwareId = 0x0A04001E;

class AlxSystem : public ::testing::Test, public srckit::DbFixture {
 protected:
  // With the hardware id configured below, first.bin and second.bin can fit. The id of zero.bin is
  // 0 and that of other.bin differs. Only first.bin states network frequencies.
  void SetUp() override {
    folder = srckit::Folder("apps/system");
    srckit::Folder("apps/system/os");
    WriteFile(folder + "/os/first.bin", Os("os-first", "4.2.0.1", "0A04001E", "F0"));
    WriteFile(folder + "/os/second.bin", Os("os-second", "4.2.0.2", "0A04001E"));
    WriteFile(folder + "/os/zero.bin", Os("os-zero", "4.2.0.3", "0"));
    WriteFile(folder + "/os/other.bin", Os("os-other", "4.2.0.4", "0A050001"));
    for (const char* name : {"a", "b", "c"}) WriteFile(folder + "/" + name + ".cod", Cod(name, "4.2.1.7"));
    config.SetParameter(DeviceConfig::kHardwareID, kHardwareId);
  }

  // Opens the descriptor and lets the database hold the device
  // configuration, as during a load.
  XMLPackageSource& Open(const std::string& text, std::initializer_list<const char*> ids = {}) {
    path = WriteFile(folder + "/system.alx", text);
    source = std::make_unique<XMLPackageSource>(path.c_str(), 0, 0, 0);
    EXPECT_EQ(source->GetStatus(), 0) << text;
    db.SelectPackageSources(&config, false, nullptr);
    Prefer(path, ids);
    return *source;
  }

  // Calls the system step directly for the first system element, without the passes and flags of
  // Load. True means an OS was chosen.
  bool LoadSystem(uint32_t ignoreFrequencies = 0, const std::atomic<bool>* cancel = nullptr) {
    qorXML::qi_ptr<qorXML::xmlNodeList> systems =
        source->GetDocument()->getElementsByTagName(qor::QORString(u"system"));
    qorXML::qi_ptr<qorXML::xmlElement> system(systems->item(0).get());
    return source->loadSystem(&db, system.get(), ignoreFrequencies, false, cancel);
  }

  std::string OsName() {
    TargetDevice* target = db.GetTargetDevice();
    if (!target) return "";
    // The device refers to a general package item, so the cast answers null for one that is not a
    // file, and the name is then empty.
    auto* file = dynamic_cast<PackageFile*>(target->GetPackageItem());
    return file ? file->GetModulePtr(0)->GetName() : "";
  }

  // Compares full paths below the os folder, so the name is given without a folder.
  bool Asked(const std::string& name) {
    return std::find(kinds.asked.begin(), kinds.asked.end(), folder + "/os/" + name) != kinds.asked.end();
  }

  DeviceConfig config;
  std::string folder;
  std::string path;
  std::unique_ptr<XMLPackageSource> source;
};

TEST_F(AlxSystem, TheFirstFittingOsDefinesTheDevice) {
  // 32768 KB are 32M, inside the range of the first.bin entry.
  config.SetParameter(DeviceConfig::kFlashSizeKB, 32768);
  config.SetParameter(DeviceConfig::kVendorID, 0xFFFFFFFF);
  Open("<loader><system><osfiles><directory>os</directory>"
       "<os>missing.bin</os><os>zero.bin</os><os>other.bin</os>"
       "<os jvmlevel=\"1.3\" color=\"red\" _other=\"x\" _flashSize=\"[16M,64M]\">first.bin</os>"
       "<os>second.bin</os></osfiles></system></loader>");
  LogCapture log;
  ASSERT_TRUE(LoadSystem());
  EXPECT_EQ(OsName(), "os-first");
  // The search ends at the first fit; later candidates are not even opened.
  EXPECT_FALSE(Asked("second.bin"));
  TargetDevice* target = db.GetTargetDevice();
  // The flash size is the device's own and not the range from the descriptor, the platform version
  // comes from the OS file, and 0xFFFFFFFF is written as signed. Of the element's attributes color
  // is copied, while _other is not.
  const AttributeMap expected{{"_flashSize", "32M"}, {"_platformVersion", "4.2.0.1"}, {"_vendorID", "-1"},
                              {"color", "red"}};
  EXPECT_EQ(target->GetDefinitions(), expected);
  auto* file = dynamic_cast<PackageFile*>(target->GetPackageItem());
  // The jvmlevel "1.3" goes to a value slot instead of the definitions, packed as 1 * 0x10000 + 3.
  EXPECT_EQ(file->GetValue(5), 0x10003);
  EXPECT_TRUE(file->HasFlag(PackageItem::kSystem));
  EXPECT_TRUE(file->HasFlag(PackageItem::kRequired));
  EXPECT_EQ(db.GetPackageFiles().size(), 1u);
  // Candidates passed over leave no line of their own.
  for (const std::string& text : log.Texts()) {
    EXPECT_EQ(text.find("missing"), std::string::npos) << text;
    EXPECT_EQ(text.find("zero"), std::string::npos) << text;
  }
}

TEST_F(AlxSystem, DeviceValuesThatAreNotSet) {
  Open("<loader><system><osfiles><os>os/second.bin</os></osfiles></system></loader>");
  ASSERT_TRUE(LoadSystem());
  // Unset parameters still become definitions, with zero as their value.
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_flashSize"), "0M");
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_vendorID"), "0");
  // Without a hardware id nothing is chosen.
  DeviceConfig empty;
  // Removes the device of the load above, so that null afterwards shows nothing was chosen.
  db.SetTargetDevice(nullptr);
  db.SelectPackageSources(&empty, false, nullptr);
  EXPECT_FALSE(LoadSystem());
  EXPECT_EQ(db.GetTargetDevice(), nullptr);
}

TEST_F(AlxSystem, FlashSizeRanges) {
  // This is 16M, below the 32M at which the first entry's range starts.
  config.SetParameter(DeviceConfig::kFlashSizeKB, 16384);
  Open("<loader><system><osfiles><directory>os</directory>"
       "<os _flashSize=\"[32M,64M]\">first.bin</os><os _flashsize=\"bad\">second.bin</os>"
       "<os _flashSize=\"[8M,16M]\" _FlashSize=\"[32M,)\">first.bin</os>"
       "<os _flashSize=\"[8M,16M]\">second.bin</os></osfiles></system></loader>");
  LogCapture log;
  ASSERT_TRUE(LoadSystem());
  // Both entries for first.bin were passed over, since either would have given the other name.
  EXPECT_EQ(OsName(), "os-second");
  // The attribute is spelled "_flashsize" here and is still read as a range, so letter case in the
  // name does not matter.
  EXPECT_TRUE(Logged(log, 20, "Malformed numeric range attribute \"bad\""));
}

TEST_F(AlxSystem, NetworkFrequenciesMustOverlapUnlessIgnored) {
  // The bands 0x0F share no bit with the 0xF0 of first.bin, so 0x0F & 0xF0 is 0 and the file is
  // refused.
  config.SetParameter(DeviceConfig::kNetworkFrequencies, 0x0F);
  Open("<loader><system><osfiles><directory>os</directory><os>first.bin</os></osfiles></system></loader>");
  EXPECT_FALSE(LoadSystem());
  EXPECT_EQ(db.GetTargetDevice(), nullptr);
  ASSERT_TRUE(LoadSystem(1));
  EXPECT_EQ(OsName(), "os-first");
  // Through Load, bit 8 of the flags is the switch.
  db.SetTargetDevice(nullptr);
  db.SelectPackageSources(&config, false, nullptr);
  // Finding no fitting OS is not an error for Load; it shows in the missing device alone.
  EXPECT_EQ(source->Load(&db, PackageDB::loadSystemSoftware, nullptr), 0);
  EXPECT_EQ(db.GetTargetDevice(), nullptr);
  EXPECT_EQ(source->Load(&db, PackageDB::loadSystemSoftware | PackageDB::ignoreNetworkFrequencies, nullptr), 0);
  EXPECT_EQ(OsName(), "os-first");
  // A device without bands passes too.
  config.SetParameter(DeviceConfig::kNetworkFrequencies, 0);
  db.SetTargetDevice(nullptr);
  db.SelectPackageSources(&config, false, nullptr);
  EXPECT_TRUE(LoadSystem());
}

TEST_F(AlxSystem, ApplicationsCarryTheOsAndLibrariesDoNot) {
  Open("<loader><system><osfiles><os _filterInstr=\"strict:model\" model=\"8700\">os/second.bin</os></osfiles>"
       "<application id=\"sys\" model=\"8700\"><fileset><files>a.cod</files></fileset></application>"
       "<application id=\"loose\"><fileset><files>b.cod</files></fileset></application>"
       "<application id=\"last\" model=\"8700|9000\"><fileset><files>b.cod</files></fileset></application>"
       "<library id=\"lib\" model=\"8700\"><fileset><files>c.cod</files></fileset></library>"
       "</system></loader>",
       {"sys", "loose", "last", "lib"});
  LogCapture log;
  ASSERT_TRUE(LoadSystem());
  // The filter instruction makes model strict: an application that does not mention it is refused,
  // which is what happens to "loose". A list such as "8700|9000" fits if one of its values does.
  EXPECT_EQ(db.GetTargetDevice()->GetStrictAttributes().count("model"), 1u);
  EXPECT_EQ(ChildIds(), (std::vector<std::string>{"sys", "last", "lib"}));
  EXPECT_TRUE(Logged(log, 20, "\"application (loose)\" "));
  Package* sys = db.FindPackage("sys");
  Package* last = db.FindPackage("last");
  Package* lib = db.FindPackage("lib");
  // The OS file comes first, ahead of the application's own files. The library gets its own module
  // and nothing else.
  EXPECT_EQ(ModuleNames(sys), (std::vector<std::string>{"os-second", "a"}));
  EXPECT_EQ(ModuleNames(last), (std::vector<std::string>{"os-second", "b"}));
  EXPECT_EQ(ModuleNames(lib), std::vector<std::string>{"c"});
  EXPECT_TRUE(sys->HasFlag(PackageItem::kSystem));
  EXPECT_FALSE(lib->HasFlag(PackageItem::kSystem));
  // One module file shared; its package is the last that received it.
  EXPECT_EQ(sys->GetModule(0), last->GetModule(0));
  EXPECT_EQ(sys->GetModule(0)->GetParent(), last);
  // The system application's autoversion is now the device's.
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_appsVersion"), "4.2.1.7");
}

TEST_F(AlxSystem, CancelledOrEmptyOsListsChooseNothing) {
  Open("<loader><system><osfiles><os>os/second.bin</os></osfiles>"
       "<application id=\"sys\"><fileset><files>a.cod</files></fileset></application></system>"
       "<system><application id=\"alone\"><fileset><files>b.cod</files></fileset></application></system>"
       "</loader>",
       {"sys", "alone"});
  // A device set beforehand shows that a failed choice leaves the present one in place instead of
  // clearing it.
  auto* before = new TargetDevice(nullptr, false);
  db.SetTargetDevice(before);
  std::atomic<bool> cancel{true};
  LogCapture log;
  EXPECT_FALSE(LoadSystem(0, &cancel));
  EXPECT_TRUE(Logged(log, 20, "Cancelling loadSystem operation"));
  EXPECT_EQ(db.GetTargetDevice(), before);
  // The flag is checked before the first candidate is opened.
  EXPECT_TRUE(kinds.asked.empty());
  // A system element without "osfiles" loads nothing.
  qorXML::qi_ptr<qorXML::xmlNodeList> systems =
      source->GetDocument()->getElementsByTagName(qor::QORString(u"system"));
  qorXML::qi_ptr<qorXML::xmlElement> second(systems->item(1).get());
  EXPECT_FALSE(source->loadSystem(&db, second.get(), 0, false, nullptr));
  EXPECT_EQ(db.GetTargetDevice(), before);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
}

TEST_F(AlxSystem, AWholeSelectionChoosesTheOsAndLoadsEveryPass) {
  const std::string text =
      "<loader><system><osfiles><os color=\"red\">os/second.bin</os></osfiles>"
      "<application id=\"sys\"><fileset><files>a.cod</files></fileset></application></system>"
      "<application id=\"app\" color=\"red\"><fileset><files>b.cod</files></fileset></application>"
      "<application id=\"blue\" color=\"blue\"><fileset><files>c.cod</files></fileset></application></loader>";
  path = WriteFile(folder + "/system.alx", text);
  // The load collects the candidates from the filed source.
  db.AddSource(path, std::make_unique<XMLPackageSource>(path.c_str(), 0, 0, 0));
  ASSERT_TRUE(db.SelectPackageSources(&config, true, nullptr));
  // The OS entry has color "red", which becomes a definition of the device. That lets "app"
  // through and keeps "blue" out, while "sys" names no color and is not affected.
  EXPECT_EQ(OsName(), "os-second");
  EXPECT_EQ(ChildIds(), (std::vector<std::string>{"sys", "app"}));
  EXPECT_TRUE(db.GetSystemPackage() != nullptr);
}

}  // namespace
