// The manager's provider list from search-path texts, and the scans of
// file shares, their caches and the registry for specifications.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry/RegKey.h"
#include "packages/manager/PackageManager.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/FolderPackageSpecification.h"
#include "packages/providers/PackageManagerFactory.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/ProvidersTestKit.h"
#include "packages/providers/RegistryPackageProvider.h"
#include "packages/providers/SearchPath.h"
#include "packages/support/WevonTestService.h"
#include "platform/profile/Profile.h"

namespace {

using namespace providerkit;

// The tests write subkeys under this key, one for each package, and hand the same path to a
// registry provider.
constexpr const char* kSearchPaths = "Software\\Orvanta\\Sorvane\\SearchPaths";

// The set is ordered by pointer, which varies between runs, so the names are sorted before they
// are compared. Names that occur twice are kept, which lets a test see that two scans made
// separate specifications.
std::vector<std::string> Names(const std::set<PackageSpecification*>& specifications) {
  std::vector<std::string> names;
  for (PackageSpecification* specification : specifications) names.push_back(specification->getName());
  std::sort(names.begin(), names.end());
  return names;
}

// A package folder with its specification file (hardware ids in hex).
void Package(const std::string& folder, const std::string& id, const std::string& hardware,
             const std::string& attributes = "") {
  // The contents are 9 bytes long, the size that the specification below states for app.alx.
  Write(folder + "/app.alx", "<loader/>");
  Write(folder + "/specification.pkg",
        SpecificationXml(id, "<file id=\"app.alx\" size=\"9\"/>", "<Hardware>" + hardware + "</Hardware>",
                         attributes));
}

class ProviderScansTest : public ::testing::Test {
 protected:
  // Built with the fixture, so the COM apartment is entered before the test body runs and is left
  // after the body's local providers are gone.
  InCom com;
};

TEST_F(ProviderScansTest, ProvidersComeRegistryThenWebThenSearchPathsByText) {
  WevonTestService service;
  service.Point();
  const std::string b = "TYPE:\"FILESHARE\" PATH:\"" + Folder("b") + "\"";
  const std::string a = "TYPE:\"FILESHARE\" PATH:\"" + Folder("a") + "\"";
  // b is passed before a, but the list comes out with a first, because search paths are ordered by
  // their text. The entry of an unknown type is dropped without making connect fail.
  std::unique_ptr<PackageManager> manager =
      createPackageManager({b, "TYPE:\"NOTHING\"", a}, Folder("cache").c_str(), nullptr, false, 0x0A04001E, 1, 1033,
                           100, u"2.7.0", u"5.0.0", 2, true);
  ASSERT_TRUE(manager->connect());
  std::vector<int32_t> kinds;
  std::vector<std::string> locations;
  for (auto& provider : manager->getProviders()) {
    kinds.push_back(provider->getKind());
    locations.push_back(provider->getLocation());
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{PackageProvider::kRegistry, PackageProvider::kWeb,
                                         PackageProvider::kFileShare, PackageProvider::kFileShare}));
  EXPECT_EQ(locations[2], Folder("a"));
  EXPECT_EQ(locations[3], Folder("b"));
  EXPECT_EQ(manager->getProviders().front()->getId(), 0x074ca0);

  // Given sources alone, and none: ready with an empty list.
  std::unique_ptr<PackageManager> given =
      createPackageManager({}, nullptr, nullptr, true, 0, 0, 0, 0, u"", u"", 2, true);
  // No search path, web service or registry entry is added here, and connecting with nothing to
  // connect to still succeeds.
  EXPECT_TRUE(given->connect());
  EXPECT_TRUE(given->getProviders().empty());
  // The default cache is the user's data folder's, never the current one.
  EXPECT_EQ(given->getCacheDirectory().rfind(std::getenv("LOADER_HOME"), 0), 0u) << given->getCacheDirectory();
  EXPECT_NE(given->getCacheDirectory().find("packagecache"), std::string::npos);
}

TEST_F(ProviderScansTest, AShareScanFiltersByHardwareAndTypeAndKeepsEarlierScans) {
  const std::string share = Folder("share");
  // Hardware 0 fits any device, and the other ids are hexadecimal: A is 10 and 14 is 20. The
  // package twenty lists 14 and 0, so it fits device 10 as well through the 0.
  Package(share + "/any", "any", "0");
  Package(share + "/ten", "ten", "A");
  Package(share + "/twenty", "twenty", "14;0");
  // Its hardware fits device 0xA, so it is the type filter "normal" passed to the provider below
  // that rejects it.
  Package(share + "/system", "system", "A", " type=\"SYSTEM\" version=\"1.0.0.0\"");
  // The package element carries no attributes, so this file counts among those found but yields no
  // specification.
  Write(share + "/broken/specification.pkg", "<packagespecification><package/></packagespecification>");
  FileSharePackageProvider provider(1, share, "", "normal", true, Folder("cache"), nullptr);
  LogCapture log;
  std::set<PackageSpecification*> out;
  ASSERT_TRUE(provider.getSupportedPackages(0xA, &out, nullptr));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"any", "ten", "twenty"}));
  EXPECT_EQ(log.Count("5 package specification files found"), 1);
  EXPECT_EQ(log.Count("Invalid package specification file: " + share + "/broken/specification.pkg"), 1);
  EXPECT_EQ(log.Count("Discarding package specification: " + share +
                      "/system/specification.pkg. Hardware or package type mismatch."),
            1);
  EXPECT_EQ(log.Count("Adding package specification: " + share + "/ten/specification.pkg GUID: ten"), 1);
  // Five files were found and the broken one made nothing, which leaves four. The discarded system
  // package is among them: the created set also holds specifications that the filter turned away.
  EXPECT_EQ(provider.getCreatedSet().size(), 4u);

  // A second scan for another device keeps what the first accepted.
  ASSERT_TRUE(provider.getSupportedPackages(0x14, &out, nullptr));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"any", "any", "ten", "twenty", "twenty"}));
  for (PackageSpecification* specification : out) EXPECT_TRUE(specification->readsFromSource());

  // An unreachable location leaves the output alone.
  FileSharePackageProvider gone(2, share + "/missing", "", nullptr, true, Folder("cache"), nullptr);
  // The folder does not exist, so the scan reports failure, and the five earlier entries remain
  // untouched.
  EXPECT_FALSE(gone.getSupportedPackages(0xA, &out, nullptr));
  EXPECT_EQ(out.size(), 5u);
}

TEST_F(ProviderScansTest, ACacheScanMakesSpecificationsThatDoNotReadFromSource) {
  const std::string share = Folder("cachedshare");
  FileSharePackageProvider provider(1, share, "", nullptr, true, Folder("cache"), nullptr);
  // The package is placed straight into the provider's cache folder and the share stays empty, so
  // whatever the scan returns must come from the cache.
  Package(provider.getCacheLocation() + "/pkg", "pkg", "0");
  std::set<PackageSpecification*> out;
  ASSERT_TRUE(provider.getCachedSupportedPackages(0xA, &out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  // A specification takes its source flag from the provider while it is being made. The cache scan
  // therefore turns the provider's flag off for its duration and must restore it, or later share
  // scans would produce specifications that read from the cache.
  EXPECT_FALSE((*out.begin())->readsFromSource());
  EXPECT_TRUE(provider.readsFromSource()) << "the flag comes back after the scan";

  FileSharePackageProvider uncached(2, share + "/other", "", nullptr, true, Folder("cache"), nullptr);
  LogCapture log;
  // A cache folder that does not exist makes the scan fail with a log line of priority 1, where an
  // existing one without packages is a different case.
  EXPECT_FALSE(uncached.getCachedSupportedPackages(0xA, &out, nullptr));
  EXPECT_EQ(log.Count("Cannot find cache location: ", 1), 1);
}

TEST_F(ProviderScansTest, TheRegistryOffersTheKeysThatFitAndOwnsThem) {
  const std::string folder = Folder("regpkg");
  Write(folder + "/vendor.xml", "<vendorsrc version=\"1.0\"/>");
  {
    // The key objects live in this block, so their lifetime ends before the provider is created
    // and starts reading.
    RegKey product(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(product.SetString("Path", folder));
    RegKey fits(win::HKEY_LOCAL_MACHINE, (std::string(kSearchPaths) + "\\Fits").c_str(), true, win::KEY_ALL_ACCESS);
    fits.SetString("Path", folder);
    // Registry ids are decimal, unlike the hexadecimal ids in a specification file: this text fits
    // the device number 10 asked for below.
    fits.SetString("HardwareID", "10");
    RegKey other(win::HKEY_LOCAL_MACHINE, (std::string(kSearchPaths) + "\\Other").c_str(), true, win::KEY_ALL_ACCESS);
    other.SetString("Path", folder);
    other.SetString("HardwareID", "11");
    other.SetString("Type", "SYSTEM");
    // Without a Path value there is no folder to offer, so this key yields no package.
    RegKey nothing(win::HKEY_LOCAL_MACHINE, (std::string(kSearchPaths) + "\\NoPath").c_str(), true,
                   win::KEY_ALL_ACCESS);
    nothing.SetString("Version", "1.0");
  }
  std::unique_ptr<PackageProvider> provider = createPackageProvider("TYPE:\"REGISTRY\"", "/cache", nullptr);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->getKind(), PackageProvider::kRegistry);
  // Location and cache location both come from the product key's Path value; the "/cache" argument
  // has no effect on them. Packages are used where they lie, so the provider does not count as
  // reading from a source.
  EXPECT_EQ(provider->getLocation(), folder);
  EXPECT_EQ(provider->getCacheLocation(), folder);
  EXPECT_FALSE(provider->readsFromSource());
  LogCapture log;
  std::set<PackageSpecification*> out;
  ASSERT_TRUE(provider->getSupportedPackages(10, &out, nullptr));
  // The specification's name is the name of its registry key. Other is turned down because its id
  // 11 does not match 10.
  EXPECT_EQ(Names(out), std::vector<std::string>{"Fits"});
  EXPECT_EQ(log.Count("Attempting to enumerate packages in \""), 3);
  std::string text;
  EXPECT_TRUE(provider->getSourceVendorXML(&text));
  EXPECT_EQ(text, "<vendorsrc version=\"1.0\"/>");
  // The folder holds vendor.xml but no device.xml, so the second lookup fails while the first
  // succeeds.
  EXPECT_FALSE(provider->getSourceDeviceXML(&text));
  EXPECT_EQ(provider->createLicenseeInfoManager(), nullptr);
  // With source and cache being the same folder, these three steps succeed and leave nothing to
  // copy or clean.
  EXPECT_TRUE(provider->cachePackage(*out.begin()));
  EXPECT_TRUE(provider->finishCaching(false));
  EXPECT_TRUE(provider->cleanCache());
}

TEST_F(ProviderScansTest, ARegistryProviderWithoutProductFolderReadsNothing) {
  // This file is readable in LOADER_HOME, so the failed lookups below show that a provider without
  // a product folder does not fall back to it.
  Write(std::string(std::getenv("LOADER_HOME")) + "/vendor.xml", "<vendorsrc version=\"1.0\"/>");
  RegistryPackageProvider provider(1, win::HKEY_LOCAL_MACHINE, kSearchPaths);
  std::string text;
  EXPECT_FALSE(provider.getCachedVendorXML(&text));
  EXPECT_FALSE(provider.getCachedDeviceXML(&text));
  std::set<PackageSpecification*> out;
  EXPECT_TRUE(provider.getSupportedPackages(10, &out, nullptr)) << "no key is an empty key";
  EXPECT_TRUE(out.empty());
}

TEST_F(ProviderScansTest, AFolderSpecificationFitsEveryDeviceAndListsTheFolder) {
  const std::string parent = Folder("apps");
  Folder("apps/empty");
  // With no name given, the path itself is the package folder and the name becomes "unspecified".
  // The directory gains a trailing slash.
  auto empty = makeFolderPackageSpecification(nullptr, parent + "/empty", nullptr);
  EXPECT_EQ(empty->getName(), "unspecified");
  EXPECT_EQ(empty->getDirectory(), parent + "/empty/");
  EXPECT_EQ(empty->getFileCount(), 0);
  EXPECT_EQ(empty->getType(), PackageSpecification::kNormal);
  // No specification file limits the hardware, so an arbitrary id is accepted.
  EXPECT_TRUE(empty->supportsHardwareId(0x12345678));

  Write(parent + "/tool/tool.alx", "<loader/>");
  Write(parent + "/tool/lib/x.cod", "12345");
  // A specification file already in the folder is not part of the package: the counts below leave
  // it out.
  Write(parent + "/tool/specification.pkg", "old");
  // With a name given, the path is the parent and the package folder is parent/tool.
  auto tool = makeFolderPackageSpecification("tool", parent, nullptr);
  EXPECT_EQ(tool->getName(), "tool");
  EXPECT_EQ(tool->getVersion(), 0u);
  std::set<std::string> files;
  // The listing descends into subfolders and finds tool.alx with 9 bytes and lib/x.cod with 5, so
  // two files and 14 bytes.
  EXPECT_EQ(tool->getFileList(&files), 2);
  EXPECT_EQ(tool->totalBytes(), 9u + 5u);
}

}  // namespace
