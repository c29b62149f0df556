/*
 * Tests how a file share package provider fills, checks and cleans its local cache. The fixture
 * lays out a share holding one package, pkgA, and a cache root; package tests pass a specification
 * through Offer before asking the provider to cache it. Results are read back from the disk, from
 * cache.info, from captured log lines and from the progress the listener kept. Order matters: a
 * specification must be created and marked supported before cachePackage accepts it, while
 * finishCaching deals with the device and vendor lists and the licensee folders apart from
 * packages.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry/RegKey.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/ProvidersTestKit.h"
#include "packages/providers/SpecificationFile.h"
#include "platform/profile/Profile.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"

namespace {

using namespace providerkit;

// Approves whatever it is asked and keeps a copy of the latest progress report, so a test can read
// the final totals once copying has ended. The counter tells a run that copied something from one
// that found nothing to do.
class CountingListener : public PackageProviderNotify {
 public:
  bool approve(uint32_t) override { return true; }
  bool onProgress(const ProviderCopyProgress& progress) override {
    ++reports;
    last = progress;
    return true;
  }
  int reports = 0;
  ProviderCopyProgress last;
};

// Both values go into the XML unescaped, so they must not hold markup characters. The id is read
// as hexadecimal text.
std::string Licensee(const char* id, const char* programmer) {
  return std::string("<licenseeInfo version=\"1.0\"><licensee id=\"") + id +
         "\"><supportedHardware>8C000F03</supportedHardware><deviceProgrammer>" + programmer +
         "</deviceProgrammer></licensee></licenseeInfo>";
}

class FileShareCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = Folder("share");
    root_ = Folder("packagecache");
    Write(share_ + "/apps/pkgA/app.alx", "<loader/>");
    Write(share_ + "/apps/pkgA/a.cod", "aaaa");
    Write(share_ + "/apps/pkgA/sub/b.cod", "bb");
    // The listed sizes are the byte counts written above: 4 for a.cod, 9 for app.alx and 2 for
    // sub/b.cod. Change them together with the contents, because the first test expects a total of
    // 15 bytes.
    Write(share_ + "/apps/pkgA/specification.pkg",
          SpecificationXml("pkgA", "<file id=\"a.cod\" size=\"4\"/><file id=\"app.alx\" size=\"9\"/>"
                                   "<directory id=\"sub\"><file id=\"b.cod\" size=\"2\"/></directory>"));
    provider_ = std::make_unique<FileSharePackageProvider>(1, share_, "", nullptr, true, root_, &listener_);
    // The provider picks its own cache folder, so the tests ask for it instead of building the
    // path. A package lies below it in a folder named by its id.
    cache_ = provider_->getCacheLocation();
    packageCache_ = cache_ + "/pkgA";
  }
  // The provider takes ownership and the returned pointer is borrowed, so it must not be used once
  // provider_ is gone. With supported set to false the specification is created but not offered, a
  // state that cachePackage refuses and cleanCache still respects.
  PackageSpecification* Offer(const std::string& folder, bool supported = true) {
    auto specification = createPackageSpecification(folder + "/specification.pkg", provider_.get());
    EXPECT_TRUE(specification) << folder;
    PackageSpecification* raw = provider_->addCreated(std::move(specification));
    if (supported) provider_->addSupported(raw);
    return raw;
  }
  // A missing file or key gives the default text, which differs from the values the tests expect,
  // so an absent entry cannot pass for an empty one.
  std::string Info(const char* key) const {
    char value[261] = {};
    win::GetPrivateProfileStringA("Source", key, "<none>", value, sizeof value, (packageCache_ + "/cache.info").c_str());
    return value;
  }
  // Members are destroyed in reverse order, so provider_ goes first, while the listener it points
  // to and the COM apartment still exist. Keep provider_ last.
  InCom com_;
  CountingListener listener_;
  std::string share_, root_, cache_, packageCache_;
  std::unique_ptr<FileSharePackageProvider> provider_;
};

TEST_F(FileShareCacheTest, APackageIsCopiedCheckedAndSecondTimeCopiesNothing) {
  PackageSpecification* specification = Offer(share_ + "/apps/pkgA");
  ASSERT_TRUE(provider_->cachePackage(specification));
  EXPECT_EQ(Read(packageCache_ + "/a.cod"), "aaaa");
  EXPECT_EQ(Read(packageCache_ + "/sub/b.cod"), "bb");
  EXPECT_TRUE(fs::exists(packageCache_ + "/specification.pkg"));
  EXPECT_EQ(Info("path"), share_);
  // The subpath keeps its leading and trailing slash, so path followed by subpath gives the
  // package's source folder again.
  EXPECT_EQ(Info("subpath"), "/apps/pkgA/");
  // The three files are a.cod, app.alx and sub/b.cod, with 4 + 9 + 2 = 15 bytes. The specification
  // file is copied too but is left out of both totals.
  EXPECT_EQ(listener_.last.filesDone, 3u);
  EXPECT_EQ(listener_.last.fileCount, 3u);
  EXPECT_EQ(listener_.last.bytesDone, 15u);
  EXPECT_EQ(listener_.last.totalBytes, 15u);
  EXPECT_EQ(listener_.last.packageName, "pkgA");

  // Unchanged: no byte is copied, "cache.info" is written again and a
  // stray file goes, with the folder it leaves empty.
  Write(packageCache_ + "/cache.info", "[Source]\npath=elsewhere\n");
  Write(packageCache_ + "/extra/stray.tmp", "x");
  Write(packageCache_ + "/sub/stray.tmp", "x");
  // Reset so that the zero below speaks for the second run alone.
  listener_.reports = 0;
  ASSERT_TRUE(provider_->cachePackage(specification));
  EXPECT_EQ(listener_.reports, 0);
  EXPECT_EQ(Info("path"), share_);
  EXPECT_FALSE(fs::exists(packageCache_ + "/extra"));
  EXPECT_FALSE(fs::exists(packageCache_ + "/sub/stray.tmp"));
  EXPECT_TRUE(fs::exists(packageCache_ + "/sub/b.cod"));
}

TEST_F(FileShareCacheTest, UnofferedEmptyAndEmptiedPackages) {
  LogCapture log;
  PackageSpecification* unoffered = Offer(share_ + "/apps/pkgA", false);
  // Being created is not enough: this specification was not passed to addSupported, so it is
  // refused.
  EXPECT_FALSE(provider_->cachePackage(unoffered));

  Write(share_ + "/apps/none/specification.pkg", SpecificationXml("none", ""));
  // A package that lists no files counts as a success with a log line of priority 1. Neither this
  // call nor the refused one creates the cache folder.
  EXPECT_TRUE(provider_->cachePackage(Offer(share_ + "/apps/none")));
  EXPECT_EQ(log.Count("No files in package none", 1), 1);
  EXPECT_FALSE(fs::exists(cache_));

  // A missing file while a descriptor remains is a failure...
  PackageSpecification* specification = Offer(share_ + "/apps/pkgA");
  fs::remove(share_ + "/apps/pkgA/sub/b.cod");
  EXPECT_FALSE(provider_->cachePackage(specification));
  // ...with every descriptor gone the source was emptied: the cache copy goes.
  fs::remove(share_ + "/apps/pkgA/app.alx");
  // The package folder on the share now holds specification.pkg and an empty sub folder. The
  // specification file by itself does not make the source count as filled.
  fs::remove(share_ + "/apps/pkgA/a.cod");
  EXPECT_TRUE(provider_->cachePackage(Offer(share_ + "/apps/pkgA")));
  EXPECT_EQ(log.Count("Ignoring empty source package: pkgA", 20), 1);
  EXPECT_FALSE(fs::exists(packageCache_));
}

TEST_F(FileShareCacheTest, NamesAndPathsFromASpecificationStayInsideTheCache) {
  LogCapture log;
  // The file id climbs three levels with backslash separators. If the cache folder lies directly
  // in root_, three steps up from its evil folder end in root_'s parent, so the checks below look
  // in both places.
  Write(share_ + "/apps/evil/specification.pkg",
        SpecificationXml("evil", "<file id=\"..\\..\\..\\escaped.txt\" size=\"1\"/>"));
  EXPECT_FALSE(provider_->cachePackage(Offer(share_ + "/apps/evil")));
  EXPECT_EQ(log.Count("Invalid file path in package evil", 1), 1);
  // The package id becomes a folder name under the cache, as with pkgA, so this one would name the
  // parent of the cache folder.
  Write(share_ + "/apps/up/specification.pkg", SpecificationXml("..", "<file id=\"a.cod\" size=\"1\"/>"));
  EXPECT_FALSE(provider_->cachePackage(Offer(share_ + "/apps/up")));
  EXPECT_FALSE(fs::exists(root_ + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "escaped.txt"));
}

TEST_F(FileShareCacheTest, TheCheckDeletesLinksWithoutFollowingThem) {
  PackageSpecification* specification = Offer(share_ + "/apps/pkgA");
  ASSERT_TRUE(provider_->cachePackage(specification));
  const std::string outside = Folder("outside");
  Write(outside + "/precious.txt", "keep");
  fs::create_symlink(outside + "/precious.txt", packageCache_ + "/link.txt");
  fs::create_directory_symlink(outside, packageCache_ + "/linkdir");
  // Neither link is listed in the specification. Such extra entries do not fail the check, so the
  // result is still true.
  EXPECT_TRUE(verifyCachedPackage(packageCache_));
  // fs::exists would follow the link and report on its target, while is_symlink asks about the
  // entry itself.
  EXPECT_FALSE(fs::is_symlink(packageCache_ + "/link.txt"));
  EXPECT_EQ(Read(outside + "/precious.txt"), "keep");
  // A cached file gone fails the check; a folder without a specification too.
  fs::remove(packageCache_ + "/a.cod");
  EXPECT_FALSE(verifyCachedPackage(packageCache_));
  EXPECT_FALSE(verifyCachedPackage(root_ + "/nothing"));
}

TEST_F(FileShareCacheTest, DescriptionFilesFollowTheShare) {
  EXPECT_FALSE(provider_->finishCaching(true));  // neither share nor cache has them
  Write(share_ + "/Sorvane/device.xml", "<devices version=\"1.0\"/>");
  Write(share_ + "/Sorvane/vendor.xml", "<vendors version=\"1.0\"/>");
  // The argument true leaves the licensee folders out, so just the device and vendor lists are
  // brought over.
  ASSERT_TRUE(provider_->finishCaching(true));
  std::string text;
  ASSERT_TRUE(provider_->getCachedVendorXML(&text));
  EXPECT_EQ(text, "<vendors version=\"1.0\"/>");
  ASSERT_TRUE(provider_->getSourceDeviceXML(&text));
  EXPECT_EQ(text, "<devices version=\"1.0\"/>");
  fs::remove(share_ + "/Sorvane/vendor.xml");
  // One list missing from the share is not a failure: its cached copy is dropped and the other
  // list stays.
  ASSERT_TRUE(provider_->finishCaching(true));
  EXPECT_FALSE(fs::exists(cache_ + "/vendor.xml"));
  EXPECT_TRUE(fs::exists(cache_ + "/device.xml"));

  // The refresh writes "Vendor.xml" and "Device.xml": the names meet
  // without regard to case.
  Write(share_ + "/Sorvane/Vendor.xml", "<vendors version=\"2.0\"/>");
  ASSERT_TRUE(provider_->getSourceVendorXML(&text));
  EXPECT_EQ(text, "<vendors version=\"2.0\"/>");
  fs::remove(cache_ + "/device.xml");
  Write(cache_ + "/Device.xml", "<devices version=\"3.0\"/>");
  ASSERT_TRUE(provider_->getCachedDeviceXML(&text));
  EXPECT_EQ(text, "<devices version=\"3.0\"/>");
  // Without a cache folder nothing is read from the current one.
  FileSharePackageProvider none(3, "", "", nullptr, true, "", nullptr);
  EXPECT_FALSE(none.getSourceVendorXML(&text));
  EXPECT_FALSE(none.getCachedVendorXML(&text));
  EXPECT_EQ(none.getCacheLocation(), "");
}

TEST_F(FileShareCacheTest, LicenseesAreCopiedAndRemovedWithTheShare) {
  LogCapture log;
  Write(share_ + "/Sorvane/device.xml", "d");
  Write(share_ + "/Sorvane/vendor.xml", "v");
  const std::string licensees = share_ + "/Sorvane/BuiltInLicensees";
  // The id is hexadecimal, 2 * 16 + 10 = 42, and the cache folder takes that decimal number, not
  // the share's folder name First. The library name is mapped as well: plug\Plug.dll is found as
  // plug/libPlug.so.
  Write(licensees + "/First/licensee.xml", Licensee("2A", "plug\\Plug.dll"));
  Write(licensees + "/First/vendor.xml", "lv");
  Write(licensees + "/First/plug/libPlug.so", "library");
  const std::string cached = cache_ + "/BuiltInLicensees";

  // Skipping licensees touches only the two lists.
  Write(cached + "/99/licensee.xml", "old");
  ASSERT_TRUE(provider_->finishCaching(true));
  EXPECT_TRUE(fs::exists(cached + "/99"));
  EXPECT_FALSE(fs::exists(cached + "/42"));

  // The full run copies the licensee to folder 42 and drops folder 99, which matches no licensee
  // on the share.
  ASSERT_TRUE(provider_->finishCaching(false));
  EXPECT_EQ(Read(cached + "/42/plug/libPlug.so"), "library");
  EXPECT_EQ(Read(cached + "/42/vendor.xml"), "lv");
  EXPECT_TRUE(fs::exists(cached + "/42/licensee.xml"));
  EXPECT_FALSE(fs::exists(cached + "/99"));
  std::unique_ptr<BuiltInLicenseeInfoManager> managers(provider_->createLicenseeInfoManager());
  EXPECT_TRUE(managers);

  // The BuiltInLicensees folder on the share stays, now empty. The cached tree goes as a whole,
  // and without it no manager is created.
  fs::remove_all(licensees + "/First");
  ASSERT_TRUE(provider_->finishCaching(false));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(provider_->createLicenseeInfoManager(), nullptr);
}

TEST_F(FileShareCacheTest, ALibraryOutsideItsLicenseeFolderIsNotCopied) {
  LogCapture log;
  RegKey settings(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", true, win::KEY_ALL_ACCESS);
  // With this setting on, finishCaching still succeeds and stores licensee.xml in folder 7; just
  // the library is left behind, with a log line.
  settings.SetDWORD("LicenseeAllowOutsidePaths", 1);
  Write(share_ + "/Sorvane/device.xml", "d");
  Write(share_ + "/Sorvane/vendor.xml", "v");
  const std::string elsewhere = Folder("elsewhere") + "/libOut.so";
  Write(elsewhere, "outside");
  const std::string licensees = share_ + "/Sorvane/BuiltInLicensees";
  Write(licensees + "/Out/licensee.xml", Licensee("7", elsewhere.c_str()));
  Write(licensees + "/Out/vendor.xml", "lv");
  ASSERT_TRUE(provider_->finishCaching(false));
  EXPECT_EQ(log.Count("Programmer library outside its licensee folder not cached", 1), 1);
  EXPECT_TRUE(fs::exists(cache_ + "/BuiltInLicensees/7/licensee.xml"));
  EXPECT_FALSE(fs::exists(cache_ + "/BuiltInLicensees/7/libOut.so"));
  // The value lives in the registry and not in the fixture, so it has to be taken away here.
  settings.DeleteValue("LicenseeAllowOutsidePaths");
}

TEST_F(FileShareCacheTest, CleaningKeepsWhatIsOfferedOrUnknownAndRemovesTheRest) {
  LogCapture log;
  Offer(share_ + "/apps/pkgA", false);  // created, not offered: still kept
  // A null path or subpath leaves that key out of cache.info, which allows an incomplete record.
  auto folderWithInfo = [this](const std::string& name, const char* path, const char* subpath) {
    Write(cache_ + "/" + name + "/specification.pkg", "x");
    const std::string info = cache_ + "/" + name + "/cache.info";
    if (path) win::WritePrivateProfileStringA("Source", "path", path, info.c_str());
    if (subpath) win::WritePrivateProfileStringA("Source", "subpath", subpath, info.c_str());
  };
  // This folder and the next record a source that does not exist, so they survive by name: pkgA
  // matches a created specification and BuiltInLicensees is the licensee folder.
  folderWithInfo("pkgA", share_.c_str(), "gone");
  folderWithInfo("BuiltInLicensees", share_.c_str(), "gone");
  // goneSource points to a missing folder and is removed. liveSource stays because share_ plus
  // /apps/pkgA/ exists, though no specification bears its name. noSubpath has a path but no
  // subpath and is removed too.
  folderWithInfo("goneSource", share_.c_str(), "/apps/gone/");
  folderWithInfo("liveSource", share_.c_str(), "/apps/pkgA/");
  folderWithInfo("noSubpath", share_.c_str(), nullptr);
  // Without cache.info the folder's origin cannot be told, so it is left alone.
  Write(cache_ + "/unknown/a.cod", "x");
  const std::string outside = Folder("outside2");
  // Seen through the link below, this record names a missing source, which would cost an ordinary
  // folder its place. The link must stay, and its target must keep its contents.
  Write(outside + "/cache.info", "[Source]\npath=/nowhere\nsubpath=x\n");
  fs::create_directory_symlink(outside, cache_ + "/linked");

  ASSERT_TRUE(provider_->cleanCache());
  for (const char* kept : {"pkgA", "BuiltInLicensees", "liveSource", "unknown", "linked"})
    EXPECT_TRUE(fs::exists(cache_ + "/" + kept) || fs::is_symlink(cache_ + "/" + kept)) << kept;
  EXPECT_FALSE(fs::exists(cache_ + "/goneSource"));
  EXPECT_FALSE(fs::exists(cache_ + "/noSubpath"));
  EXPECT_TRUE(fs::exists(outside + "/cache.info"));

  FileSharePackageProvider fresh(2, share_ + "/other", "", nullptr, true, root_, nullptr);
  EXPECT_TRUE(fresh.cleanCache());  // no cache folder yet: nothing to clean
}

}  // namespace
