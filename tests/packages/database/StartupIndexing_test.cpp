// The three utilities of the index mode over temporary folders and the
// test's registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "device_config/LogCapture.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/StartupIndexing.h"
#include "packages/providers/FolderPackageSpecification.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/ProvidersTestKit.h"
#include "packages/providers/SpecificationFile.h"

namespace {

using providerkit::Folder;
using providerkit::ModifiedAt;
using providerkit::Read;
using providerkit::SetTime;
using providerkit::Write;
namespace fs = std::filesystem;

constexpr const char* kSearchPaths = "Software\\Orvanta\\Sorvane\\SearchPaths";

bool Exists(const std::string& path) { return fs::exists(path); }

// Counts log lines equal to the whole text; a line that merely contains it does not count.
int Count(LogCapture& log, const std::string& text) {
  int count = 0;
  for (const std::string& line : log.Texts()) count += line == text;
  return count;
}

class StartupIndexingTest : public ::testing::Test {
 protected:
  // Held as a member so that COM is entered before each test body and left after it.
  providerkit::InCom com;
};

TEST_F(StartupIndexingTest, OnlyFoldersHoldingNothingButTheGeneratedFilesLoseThem) {
  const std::string root = Folder("index");
  // Three folders start with the same two generated files; what is added below to two of them
  // decides which keep theirs.
  for (const char* name : {"stale", "described", "deeper"}) {
    Write(root + "/" + name + "/specification.pkg", "<x/>");
    Write(root + "/" + name + "/PkgDBCache.xml", "<x/>");
  }
  // One generated file without its partner is enough for the folder to count as stale.
  Write(root + "/alone/specification.pkg", "<x/>");
  Write(root + "/described/app.alx", "<loader/>");
  // The extra file lies one level down, which shows that content in a subfolder also protects the
  // generated files of the folder above.
  Write(root + "/deeper/sub/more.cod", "x");
  LogCapture log;
  deleteStaleSpecifications(root);
  EXPECT_FALSE(Exists(root + "/stale/specification.pkg"));
  EXPECT_FALSE(Exists(root + "/stale/PkgDBCache.xml"));
  EXPECT_FALSE(Exists(root + "/alone/specification.pkg"));
  EXPECT_TRUE(Exists(root + "/described/specification.pkg"));
  EXPECT_TRUE(Exists(root + "/described/PkgDBCache.xml"));
  EXPECT_TRUE(Exists(root + "/deeper/specification.pkg"));
  // Each deleted file has its own log line with the full path.
  EXPECT_EQ(Count(log, "Deleting stale PackageSpecification file \"" + root + "/stale/PkgDBCache.xml\""), 1);
  // An empty root must simply return; the test has no expectation beyond that.
  deleteStaleSpecifications("");
}

TEST_F(StartupIndexingTest, SharedApplicationsAreIndexedOnceAndRegeneratedOnRequest) {
  const std::string root = Folder("install");
  const std::string apps = root + "/Shared/Applications";
  // Beta has no .alx file, so a folder with nothing but a module must be indexed as well.
  Write(apps + "/Beta/beta.cod", "beta-bytes");
  Write(apps + "/Alpha/alpha.alx",
        "<loader version=\"1.0\"><application id=\"alpha\"><name>Alpha</name><version>1.0</version>"
        "</application></loader>");
  LogCapture log;
  // The result is the number of folders written: Alpha and Beta give 2.
  EXPECT_EQ(create3rdPartyPkgSpecs(root, false, true), 2);
  for (const char* name : {"Alpha", "Beta"}) {
    EXPECT_TRUE(Exists(apps + "/" + name + "/specification.pkg")) << name;
    EXPECT_TRUE(Exists(apps + "/" + name + "/PkgDBCache.xml")) << name;
  }
  const std::string specification = Read(apps + "/Alpha/specification.pkg");
  EXPECT_NE(specification.find("<package id=\"Alpha\" type=\"NORMAL\" version=\"0.0.0.0\">"), std::string::npos)
      << specification;
  EXPECT_NE(specification.find("<file id=\"alpha.alx\""), std::string::npos);
  EXPECT_NE(Read(apps + "/Alpha/PkgDBCache.xml").find("<package"), std::string::npos);

  // Up to date: only the directory lines.
  SetTime(apps + "/Alpha/specification.pkg", 1000000);
  // The log keeps growing over the test, so its length is noted here and the second run is judged
  // by the lines after it.
  const std::vector<std::string> before = log.Texts();
  // The old time set above does not make the file count as outdated, and a rewrite would replace
  // it with the current time, which the check on 1000000 below would catch.
  EXPECT_EQ(create3rdPartyPkgSpecs(root, false, true), 0);
  const std::vector<std::string> after = log.Texts();
  std::vector<std::string> added(after.begin() + static_cast<long>(before.size()), after.end());
  EXPECT_EQ(added, (std::vector<std::string>{"2 third Party App Directories:", "  Directory: Alpha",
                                             "  Directory: Beta"}));
  EXPECT_EQ(ModifiedAt(apps + "/Alpha/specification.pkg"), 1000000);

  // Regeneration writes both again.
  EXPECT_EQ(create3rdPartyPkgSpecs(root, true, true), 2);
  EXPECT_NE(ModifiedAt(apps + "/Alpha/specification.pkg"), 1000000);

  // One folder by itself, named by its path.
  Write(root + "/single/one.cod", "1");
  // With the last argument false the given folder itself is indexed instead of the folders under
  // Shared/Applications. The trailing slash must not end up in the name or leave it empty.
  EXPECT_EQ(create3rdPartyPkgSpecs(root + "/single/", false, false), 1);
  EXPECT_NE(Read(root + "/single/specification.pkg").find("<package id=\"single\""), std::string::npos);
}

TEST_F(StartupIndexingTest, TheIndexWritesTheTreeAsTheDiskListsIt) {
  // The index writes the tree it read for the package specification; written
  // again from the disk, the file must be the same, byte for byte.
  const std::string root = Folder("tree");
  Write(root + "/app/b.alx", "<loader/>");
  Write(root + "/app/A.cod", "12345");
  // A leftover generated file must not be listed in the new specification, or the index would
  // describe its own output.
  Write(root + "/app/PkgDBCache.xml", "old");
  Write(root + "/app/lib/z.cod", "zz");
  Write(root + "/app/lib/deep/y.cod", "y");
  // The folder named Empty does hold one file, whereas the folder none below holds nothing and is
  // expected as a closed directory element.
  Write(root + "/app/Empty/.keep", "");
  Folder("tree/app/none");
  EXPECT_EQ(create3rdPartyPkgSpecs(root + "/app", true, false), 1);
  const std::string indexed = Read(root + "/app/specification.pkg");
  // The pieces fix the order: files of a level come before its directories, so A.cod and b.alx
  // precede Empty, lib and none. The sizes are byte counts, 5 for "12345" and 9 for "<loader/>".
  for (const char* expected :
       {"<file id=\"A.cod\" size=\"5\"/><file id=\"b.alx\" size=\"9\"/><directory id=\"Empty\">",
        "<directory id=\"lib\"><file id=\"z.cod\" size=\"2\"/><directory id=\"deep\"><file id=\"y.cod\" "
        "size=\"1\"/></directory></directory><directory id=\"none\"/>"})
    EXPECT_NE(indexed.find(expected), std::string::npos) << indexed;
  EXPECT_EQ(indexed.find("PkgDBCache"), std::string::npos) << indexed;

  auto specification = makeFolderPackageSpecification("app", root, nullptr);
  ASSERT_TRUE(specification);
  std::set<std::string> files;
  // The five are b.alx, A.cod, lib/z.cod, lib/deep/y.cod and Empty/.keep; the two generated files
  // are left out.
  EXPECT_EQ(specification->getFileList(&files), 5);
  // Built by hand with the name, folder, type and hardware id that the index must have used, since
  // a difference in one of them would show up in the byte comparison.
  PackageSpecificationImpl fromDisk(nullptr);
  fromDisk.setName("app");
  fromDisk.setDirectory(root + "/app/");
  fromDisk.setType(PackageSpecification::kNormal);
  fromDisk.setHardwareIds({0});
  // Written outside the app folder so that the new file cannot become part of the tree being
  // listed.
  ASSERT_TRUE(writePackageSpecification(root + "/disk.pkg", fromDisk, nullptr));
  EXPECT_EQ(Read(root + "/disk.pkg"), indexed);
}

TEST_F(StartupIndexingTest, AnEmptySharedFolderLogsAndWritesNothing) {
  const std::string root = Folder("emptyinstall");
  Folder("emptyinstall/Shared/Applications");
  LogCapture log;
  // Even with regeneration requested there is no folder to write, and not even the line with the
  // directory count is logged.
  EXPECT_EQ(create3rdPartyPkgSpecs(root, true, true), 0);
  EXPECT_EQ(create3rdPartyPkgSpecs("", true, true), 0);
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(StartupIndexingTest, SearchPathsAreExtractedUnlessUpToDate) {
  const std::string folder = Folder("searchpath");
  Write(folder + "/pkg.alx", "<loader/>");
  {
    // The inner block closes both keys before the extraction reads them.
    RegKey current(win::HKEY_LOCAL_MACHINE, (std::string(kSearchPaths) + "\\Current").c_str(), true,
                   win::KEY_ALL_ACCESS);
    current.SetString("Path", folder);
    // This key has a value but no Path, which makes it a search path whose specification cannot be
    // built.
    RegKey pathless(win::HKEY_LOCAL_MACHINE, (std::string(kSearchPaths) + "\\Pathless").c_str(), true,
                    win::KEY_ALL_ACCESS);
    pathless.SetString("HardwareID", "1");
  }
  LogCapture log;
  extractSearchPathSpecifications(false);
  EXPECT_EQ(Count(log, std::string("Extracting package data from ") + kSearchPaths + "\\Current"), 1);
  // The extraction line comes before the attempt, so the pathless key is logged here too and then
  // accounts for the one construction failure.
  EXPECT_EQ(Count(log, std::string("Extracting package data from ") + kSearchPaths + "\\Pathless"), 1);
  EXPECT_EQ(Count(log, "PackageSpecification instance construction failed"), 1);
  EXPECT_TRUE(Exists(folder + "/specification.pkg"));
  EXPECT_TRUE(Exists(folder + "/PkgDBCache.xml"));
  // The package is named after the registry key, Current, and not after the folder searchpath.
  EXPECT_NE(Read(folder + "/specification.pkg").find("<package id=\"Current\""), std::string::npos);

  // The first run left files for Current, so this run reports it as up to date. Pathless left
  // nothing behind to compare with and reaches a count of 2.
  extractSearchPathSpecifications(false);
  EXPECT_EQ(Count(log, std::string("Package specification data from ") + kSearchPaths +
                           "\\Current is already up date"),
            1);
  EXPECT_EQ(Count(log, std::string("Extracting package data from ") + kSearchPaths + "\\Pathless"), 2)
      << "a search path without Path is extracted again";
  // Forcing skips the check for Current: one extraction from the first run, none from the second
  // and one from this run give 2.
  extractSearchPathSpecifications(true);
  EXPECT_EQ(Count(log, std::string("Extracting package data from ") + kSearchPaths + "\\Current"), 2);
}

}  // namespace
