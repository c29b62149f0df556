// Specifications as sources: the request to the package manager, the
// choice of one system bundle among specifications of the chosen version,
// and the refresh of a device list that lacks the device.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/ChoiceTestKit.h"
#include "packages/database/PackageQuery.h"
#include "packages/database/PackageTestKit.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "packages/sources/PackageSource.h"
#include "packages/support/WevonTestService.h"

namespace {

using packagedb::PackageDB;
namespace fs = std::filesystem;

// The %s is filled by string replacement in the code below, not by a printf call, so a text copied
// from this template must have the mark replaced before it is written out.
constexpr const char* kApp =
    "<loader version=\"1.0\"><application id=\"%s\"><name>App</name><version>1.0</version></application></loader>";

// LOADER_HOME has to be set before a test runs: getenv gives null for an unset name, and a
// std::string must not be built from null.
std::string Home() { return std::getenv("LOADER_HOME"); }

// A bundle folder holding one descriptor (or a broken one).
std::unique_ptr<PackageSpecificationImpl> Bundle(const std::string& name, int type, const char* version,
                                                 uint32_t flags, bool readable = true) {
  // The name serves three times: as the folder, as the application id in the descriptor and as the
  // specification's own name, so two bundles of one test need different names.
  const std::string folder = Home() + "/bundles/" + name;
  fs::create_directories(folder);
  std::string text = readable ? kApp : "not xml";
  // The broken text has no %s; find would give npos there and replace would throw, hence the
  // condition.
  if (readable) text.replace(text.find("%s"), 2, name);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a specification refers to it.
  std::ofstream(folder + "/app.alx") << text;
  // The directory is passed with its trailing slash because the fixture's helpers append "app.alx"
  // straight to getDirectory().
  return makePackageSpecification(name.c_str(), type, version, "2.7.0", "5.0.0", "0", "8700;8703", "", "", flags,
                                  folder + "/", nullptr, "", false);
}

// Holds one database and one empty device configuration for a test. Choosing takes two steps that
// tests must run in order: Choose settles the system version, then AddSpecificationSources picks
// one bundle of that version and adds its sources. The outcome is read back per bundle as a
// descriptor mark or a source, both looked up by the path of app.alx.
class SpecificationSourcesTest : public ::testing::Test {
 protected:
  int64_t Mark(PackageSpecification& specification) {
    return db.GetDescriptorMark((specification.getDirectory() + "app.alx").c_str());
  }
  bool HasSource(PackageSpecification& specification) {
    return db.FindPackageSource((specification.getDirectory() + "app.alx").c_str()) != nullptr;
  }
  // Passes null for the details it does not want. The string stays empty while no bundle is
  // chosen, which the tests rely on.
  std::string ChosenFolder() {
    std::string folder;
    db.GetSystemBundleInfo(nullptr, nullptr, nullptr, nullptr, &folder, nullptr);
    return folder;
  }
  // Settles just the version; no bundle is chosen until AddSpecificationSources runs.
  void Choose(PackageSpecification& specification) { db.ConsiderSystemSpecification(&config, &specification); }

  // Declared before the database, so it is constructed first and destroyed last.
  pkgkit::InCom com;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 1033, nullptr};
  DeviceConfig config;
};

// Covers the order of preference in FillSpecificationQuery: a requested bundle version comes
// first, and without a usable request the version of the device's applications is used.
TEST_F(SpecificationSourcesTest, TheQueryFollowsRequestsElseTheDevicesApplications) {
  struct Case {
    const char* apps;
    const char* wantedApps;
    int parts;
  };
  // The number of significant parts follows the application version: 4.7.1 gives one part, while
  // 5.0.0 and 6.0.0 give three. A device without the module leaves the version empty and gives one
  // part.
  for (const Case& c : {Case{"4.7.1", "4.7.1", 1}, Case{"5.0.0", "5.0.0", 3}, Case{"6.0.0", "6.0.0", 3},
                        Case{nullptr, "", 1}}) {
    DeviceConfig device;
    // Needed for the module's version to count: the serviced device below keeps the default
    // setting and gets an empty version for the same 4.7.1 module.
    device.SetServicesPresent(false);
    if (c.apps) device.AddModule(pkgkit::Module(5, "net_qor_dw_app", c.apps));
    PackageQuery query(nullptr, nullptr, nullptr, 0);
    db.FillSpecificationQuery(&device, &query);
    EXPECT_STREQ(query.getAppsVersion(), c.wantedApps);
    EXPECT_EQ(query.getSignificantParts(), c.parts) << c.wantedApps;
    EXPECT_EQ(query.getSourceKind(), 0);
  }
  DeviceConfig serviced;
  serviced.AddModule(pkgkit::Module(5, "net_qor_dw_app", "4.7.1"));
  PackageQuery empty(nullptr, nullptr, nullptr, 0);
  db.FillSpecificationQuery(&serviced, &empty);
  EXPECT_STREQ(empty.getAppsVersion(), "");

  // A platform version without an applications version does not count as a request, so the query
  // falls back to the device.
  db.SetRequestedVersions(nullptr, "2.7", nullptr, 3, 2, 0);
  // The same device that gave an empty version above now gives 4.7.1, because its services are
  // switched off.
  serviced.SetServicesPresent(false);
  PackageQuery onlyPlatform(nullptr, nullptr, nullptr, 0);
  db.FillSpecificationQuery(&serviced, &onlyPlatform);
  EXPECT_STREQ(onlyPlatform.getPlatformVersion(), "") << "one of the two is as if nothing were asked";
  EXPECT_STREQ(onlyPlatform.getAppsVersion(), "4.7.1");

  // All three versions are given, yet the bundle version goes into the query and the platform
  // version stays empty. Source kind 3 and two significant parts are carried over as requested.
  db.SetRequestedVersions("4.5.0.10", "2.7", "4.5", 3, 2, 0);
  PackageQuery os(nullptr, nullptr, nullptr, 0);
  db.FillSpecificationQuery(&serviced, &os);
  EXPECT_STREQ(os.getBundleVersion(), "4.5.0.10");
  EXPECT_STREQ(os.getPlatformVersion(), "");
  EXPECT_EQ(os.getSourceKind(), 3);
  EXPECT_EQ(os.getSignificantParts(), 2);
}

TEST_F(SpecificationSourcesTest, TheFirstBundleOfTheChosenVersionWinsUnlessALaterOneMatchesBetter) {
  auto first = Bundle("first", 1, "4.5.0.10", 1);
  auto second = Bundle("second", 1, "4.5.0.10", 1);
  auto better = Bundle("better", 1, "4.5.0.10", 2);
  auto older = Bundle("older", 1, "4.2.0.0", 3);
  auto dependent = Bundle("dependent", 2, "4.5.0.10", 3);
  // The version is settled over all five before sources are added, because adding compares a
  // bundle with the chosen version.
  for (auto* specification : {first.get(), second.get(), better.get(), older.get(), dependent.get()}) {
    Choose(*specification);
  }
  EXPECT_EQ(db.GetChosenSystemVersion(), 0x0004000500000000ULL | 10);
  // Opened ahead of the additions, since the line searched for at the end is logged while the
  // better bundle is added.
  LogCapture log;
  // The better bundle is held back so that the tie between first and second, both with flags 1, is
  // settled by order alone. The call returns true for the losers too, so its result does not tell
  // whether a bundle was taken.
  for (auto* specification : {first.get(), second.get(), older.get(), dependent.get()}) {
    EXPECT_TRUE(db.AddSpecificationSources(specification));
  }
  EXPECT_EQ(ChosenFolder(), first->getDirectory());
  EXPECT_TRUE(HasSource(*first));
  // Mark 3 is left on a bundle of the right version that lost to the one already chosen.
  EXPECT_EQ(Mark(*second), 3);
  EXPECT_FALSE(HasSource(*second));
  // Mark 1 stands for a version other than the chosen one. The flags of older are 3 against 1 for
  // first, so flags do not make up for a different version.
  EXPECT_EQ(Mark(*older), 1);
  EXPECT_TRUE(HasSource(*dependent)) << "a system-dependent bundle adds its sources";
  EXPECT_EQ(ChosenFolder(), first->getDirectory()) << "and is never the chosen bundle";

  // Greater low flag bits replace the chosen bundle.
  EXPECT_TRUE(db.AddSpecificationSources(better.get()));
  EXPECT_EQ(ChosenFolder(), better->getDirectory());
  // Replacing the chosen bundle also removes the sources it had added; otherwise packages of both
  // bundles would be offered.
  EXPECT_FALSE(HasSource(*first));
  EXPECT_TRUE(HasSource(*better));
  std::string version, platform, apps, models;
  ASSERT_TRUE(db.GetSystemBundleInfo(&version, &platform, &apps, &models, nullptr, nullptr));
  EXPECT_EQ(version, "4.5.0.10");
  EXPECT_EQ(platform, "2.7.0");
  EXPECT_EQ(apps, "5.0.0");
  // The models were given as "8700;8703"; they come back separated by a comma and a space.
  EXPECT_EQ(models, "8700, 8703");
  bool found = false;
  for (const std::string& text : log.Texts()) {
    // The whole line must match: the loser appears by its folder, trailing slash included, and the
    // winner by its name.
    found = found || text == "Discarding packages in \"" + first->getDirectory() +
                                 "\" as packages in better are a better match";
  }
  EXPECT_TRUE(found);
}

// Shows that a bundle becomes the chosen one after its descriptors have loaded, not when its
// version matches, and that a bundle of another source kind gets a mark of its own.
TEST_F(SpecificationSourcesTest, ABundleWhoseDescriptorsFailIsNotChosenAndOtherKindsAreMarked) {
  auto broken = Bundle("broken", 1, "4.5.0.10", 1, false);
  auto fine = Bundle("fine", 1, "4.5.0.10", 1);
  // Considering one bundle is enough, as both have version 4.5.0.10.
  Choose(*broken);
  // An unreadable descriptor does not fail the call. It leaves the place of the chosen bundle
  // free, so the next bundle of the same version can take it.
  EXPECT_TRUE(db.AddSpecificationSources(broken.get()));
  EXPECT_EQ(ChosenFolder(), "");
  EXPECT_TRUE(db.AddSpecificationSources(fine.get()));
  EXPECT_EQ(ChosenFolder(), fine->getDirectory());

  // A second database is needed because the fixture's one has already chosen this bundle.
  PackageDB asking(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 1033, nullptr);
  // The version asked for is the bundle's own, so mark 4 below comes from source kind 3 and not
  // from a version mismatch.
  asking.SetRequestedVersions("4.5.0.10", nullptr, nullptr, 3, 0, 0);
  asking.ConsiderSystemSpecification(&config, fine.get());
  EXPECT_TRUE(asking.AddSpecificationSources(fine.get()));
  EXPECT_EQ(asking.GetDescriptorMark((fine->getDirectory() + "app.alx").c_str()), 4)
      << "a file-share bundle when the web service's is asked for";
}

// Starts from registered lists that do not know the device, lets the first database replace them
// through the local service, and then checks that a second database works from the replaced list.
TEST_F(SpecificationSourcesTest, ADeviceMissingFromTheDeviceListFetchesANewOne) {
  WevonTestService service;
  service.Point();
  service.SetLatestVersion("2.0");
  service.Answer("bundleVersionRequest", "<bundleVersionResponse/>");
  const std::string fresh =
      "<devicesrc version=\"3.0\"><osfiles><os model=\"8700\">0x0A04001E</os></osfiles></devicesrc>";
  service.Server().Script(WevonTestService::kDeviceListPath, {Reply(200, fresh)});
  service.Server().Script(WevonTestService::kVendorListPath,
                          {Reply(200, "<vendorsrc version=\"3.0\"><vendor id=\"100\"/></vendorsrc>")});
  std::string lists;
  ASSERT_TRUE(GetCommonFilesFolder(&lists));
  lists = PathJoin(PathJoin(lists, std::string("Orvanta")), std::string("Sorvane"));
  fs::create_directories(lists);
  // The lowercase name the providers read; the download writes "Device.xml".
  std::ofstream(lists + "/device.xml") << "<devicesrc version=\"1.0\"><osfiles/></devicesrc>";
  std::ofstream(lists + "/vendor.xml") << "<vendorsrc version=\"1.0\"/>";
  {
    // The block closes both keys before a database is made. Path leads to the folder of the old
    // lists written above.
    RegKey product(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_ALL_ACCESS);
    product.SetString("Path", lists);
    RegKey common(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common", true, win::KEY_ALL_ACCESS);
    common.SetDWORD("SoftwareUpdateChecking", 1);
  }
  PackageDB web(nullptr, (Home() + "/cache").c_str(), "Software\\Orvanta\\Driftwhale", 1033, nullptr);
  web.ReadUpdateCheckingSetting();
  // Set on this database alone; the second one below goes without it, so what it finds must have
  // been left on disk by this one.
  web.SetWevonEnabled(true);
  DeviceConfig device;
  device.SetParameter(DeviceConfig::kHardwareID, 0x0A04001E);
  device.SetParameter(DeviceConfig::kVendorID, 100);
  LogCapture log;
  ASSERT_TRUE(web.LoadRegisteredPackages(&device, 2));
  // Kept in one vector because begin and end in the lambda must belong to the same container.
  const std::vector<std::string> texts = log.Texts();
  auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
  // The id is logged in lowercase without its leading zero, so 0x0A04001E appears as 0xa04001e.
  EXPECT_TRUE(has("Device info for hardwareID 0xa04001e could not be found, attempting to download latest "
                  "Device.xml..."));
  EXPECT_TRUE(has("Successfully downloaded Latest Device.xml file"));
  EXPECT_EQ(web.GetDeviceDescriptionText(), fresh);

  // The next database finds the device and asks for nothing.
  PackageDB again(nullptr, (Home() + "/cache").c_str(), "Software\\Orvanta\\Driftwhale", 1033, nullptr);
  again.ReadUpdateCheckingSetting();
  ASSERT_TRUE(again.LoadRegisteredPackages(&device, 2));
  EXPECT_EQ(again.GetDeviceDescriptionText(), fresh);
}

// Keeps the values of the latest call and a running count, so after the load it holds the final
// totals.
struct CacheProgress {
  int calls = 0;
  uint64_t filesDone = 0;
  uint64_t fileCount = 0;
  uint64_t bytesDone = 0;
  std::string lastFile;
};

// The context is the address of a CacheProgress turned into an integer, so that object must
// outlive the call that reports to it.
bool RecordProgress(uint64_t filesDone, uint64_t fileCount, uint64_t bytesDone, uint64_t, const char* fileName,
                    uint64_t, uint64_t, uintptr_t context) {
  auto* progress = reinterpret_cast<CacheProgress*>(context);
  ++progress->calls;
  progress->filesDone = filesDone;
  progress->fileCount = fileCount;
  progress->bytesDone = bytesDone;
  // A null file name is turned into an empty one, as a std::string cannot be assigned from null.
  progress->lastFile = fileName ? fileName : "";
  return true;
}

// Follows a package from a configured share into the cache and from there into the sources.
// Caching and loading are separate steps: the first copies files and reports progress, the second
// adds the source.
TEST_F(SpecificationSourcesTest, TheConfigurationsSharesAreCachedAndThenServedFromTheCache) {
  const std::string share = Home() + "/share";
  fs::create_directories(share + "/tool");
  std::string descriptor = kApp;
  descriptor.replace(descriptor.find("%s"), 2, "tool");
  std::ofstream(share + "/tool/tool.alx") << descriptor;
  std::ofstream(share + "/tool/tool.cod") << "0123456789";
  // The sizes are those of the files just written, 10 bytes for tool.cod, so the reported byte
  // total can be checked against them.
  std::ofstream(share + "/tool/specification.pkg")
      << "<packagespecification version=\"1.0\"><package id=\"tool\"><Hardware>0</Hardware><packagefiles>"
         "<file id=\"tool.alx\" size=\"" << descriptor.size() << "\"/><file id=\"tool.cod\" size=\"10\"/>"
         "</packagefiles></package></packagespecification>";
  fs::create_directories(share + "/Sorvane");
  std::ofstream(share + "/Sorvane/device.xml") << "<devicesrc version=\"1.0\"/>";
  std::ofstream(share + "/Sorvane/vendor.xml") << "<vendorsrc version=\"1.0\"/>";
  const std::string cache = Home() + "/configured-cache";
  PackageDB configured(nullptr, cache.c_str(), "Software\\Orvanta\\Driftwhale", 1033, nullptr);
  EXPECT_FALSE(configured.InitPackageSources(&config, nullptr, 0)) << "no device package configuration";
  auto* packageConfiguration = new choicekit::FakePackageConfiguration();
  // A source is described as text with a quoted type and path, hence the escaped quotes around the
  // share.
  packageConfiguration->sources = {"TYPE:\"FILESHARE\" PATH:\"" + share + "\""};
  configured.SetDevicePackageConfiguration(packageConfiguration);
  CacheProgress progress;
  ASSERT_TRUE(configured.InitPackageSources(&config, &RecordProgress, reinterpret_cast<uintptr_t>(&progress)));
  EXPECT_GT(progress.calls, 0);
  // Two files are counted, the ones listed in specification.pkg; that file itself is not part of
  // the total.
  EXPECT_EQ(progress.filesDone, 2u);
  EXPECT_EQ(progress.fileCount, 2u);
  EXPECT_EQ(progress.bytesDone, descriptor.size() + 10u);
  EXPECT_TRUE(configured.GetSources().empty()) << "caching adds no source";
  std::string cachedTool;
  // Searched for by file name, so the test does not depend on how folders are laid out below the
  // cache.
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    if (entry.path().filename() == "tool.cod") cachedTool = entry.path().parent_path().string();
  }
  // Stops here, since an empty folder would turn the path looked up below into "/tool.alx".
  ASSERT_FALSE(cachedTool.empty());

  // The registered packages then take the cached copy.
  DeviceConfig device;
  device.SetParameter(DeviceConfig::kHardwareID, 0x0A04001E);
  ASSERT_TRUE(configured.LoadRegisteredPackages(&device, 2));
  EXPECT_NE(configured.FindPackageSource((cachedTool + "/tool.alx").c_str()), nullptr);
  EXPECT_EQ(configured.FindPackageSource((share + "/tool/tool.alx").c_str()), nullptr);
}

}  // namespace
