/*
 * Checks how the text of a search path becomes a package source and how the specification files of
 * a source are found on disk. Quoted values are picked out of the text by key, the text as a whole
 * is folded into an id, the load value becomes a mask of package types, and the location decides
 * the cache folder. The search tests then build real folder trees and compare both the returned
 * count and the collected paths. A result of -1 marks a place that cannot be searched at all.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/ProvidersTestKit.h"
#include "packages/providers/SearchPath.h"
#include "packages/providers/SpecificationSearch.h"
#include "platform/profile/Profile.h"

namespace {

using namespace providerkit;

TEST(SearchPathTest, ValuesAreFoundByKeyWithItsLetterCase) {
  // Path lacks its closing quote, so it counts as not found, while the empty PIN counts as found.
  // "Type" fails because keys are compared with their letter case.
  const char* text = "TYPE:\"wevon\" HWID:\"  167772190x\" PIN:\"\" Path:\"open";
  struct Case {
    const char* key;
    bool found;
    const char* value;
  } cases[] = {{"TYPE", true, "wevon"}, {"Type", false, ""},  {"HWID", true, "  167772190x"},
               {"PIN", true, ""},       {"Path", false, ""}, {"LangID", false, ""}};
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(getSearchPathValue(text, c.key, &value), c.found) << c.key;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.key;
    }
  }
  EXPECT_FALSE(getSearchPathValue("TYPE:\"", "TYPE", nullptr));  // the value would start at the end
  EXPECT_FALSE(getSearchPathValue(nullptr, "TYPE", nullptr));
  uint32_t number = 7;
  // Leading blanks are skipped and reading stops at the x, so "  167772190x" gives 167772190. An
  // empty value still succeeds and overwrites the variable with 0.
  EXPECT_TRUE(getSearchPathNumber(text, "HWID", &number));
  EXPECT_EQ(number, 167772190u);
  EXPECT_TRUE(getSearchPathNumber(text, "PIN", &number));
  EXPECT_EQ(number, 0u);
  EXPECT_FALSE(getSearchPathNumber(text, "Path", &number));
}

TEST(SearchPathTest, TheIdIsTheFoldOfTheWholeText) {
  // Pins the id of one text, so a change to the fold shows up here. Below, one extra blank between
  // two pairs is enough to give another id, and an id has to fit in 24 bits.
  EXPECT_EQ(searchPathId("TYPE:\"REGISTRY\""), 0x074ca0);
  const std::string a = "TYPE:\"FILESHARE\" PATH:\"\\\\server\\share\"";
  EXPECT_EQ(searchPathId(a), searchPathId(a));
  EXPECT_NE(searchPathId(a), searchPathId("TYPE:\"FILESHARE\"  PATH:\"\\\\server\\share\""));
  EXPECT_LT(searchPathId(a), 1 << 24);
}

// Bit n stands for package type n: normal is 1, system 2 and system_dependent 4, so " System |
// NORMAL " gives 3. No load value at all means every type (-1), whereas an unknown word adds no
// bit and "bogus" alone accepts nothing. Words are trimmed, read in either letter case and may
// repeat.
TEST(SearchPathTest, TheLoadValueBecomesAMaskOfPackageTypes) {
  struct Case {
    const char* load;
    int32_t mask;
  } cases[] = {{nullptr, -1},        {"", -1},         {" System | NORMAL ", 3}, {"bogus", 0},
               {"system_dependent", 4}, {"\tnormal\n|x", 1}, {"SYSTEM|System", 2}};
  for (const Case& c : cases) EXPECT_EQ(parseLoadMask(c.load), c.mask) << (c.load ? c.load : "null");
  FileSharePackageProvider provider(1, "/srv", "", " System | NORMAL ", true, "/cache", nullptr);
  EXPECT_TRUE(provider.acceptsType(0));
  EXPECT_TRUE(provider.acceptsType(1));
  EXPECT_FALSE(provider.acceptsType(2));
  EXPECT_FALSE(provider.acceptsType(3));
}

// Leading separators, the drive colon and ".." parts are dropped rather than resolved, so
// "\\server\..\..\etc" ends as "server\etc" below the root. Separators inside the location stay as
// they were written.
TEST(SearchPathTest, TheCacheFolderFollowsTheLocationAndStaysUnderTheRoot) {
  struct Case {
    const char* location;
    const char* folder;
  } cases[] = {{"\\\\server\\share\\pkgs", "/cache/FILESHARE_server\\share\\pkgs"},
               {"D:\\Packages", "/cache/FILESHARE_D\\Packages"},
               {"/srv/pkgs", "/cache/FILESHARE_srv/pkgs"},
               {"\\\\server\\..\\..\\etc", "/cache/FILESHARE_server\\etc"},
               {"../../x", "/cache/FILESHARE_x"}};
  for (const Case& c : cases) EXPECT_EQ(fileShareCacheFolder("/cache", c.location), c.folder) << c.location;
  FileSharePackageProvider provider(1, "\\\\server\\share\\pkgs", "a;b", nullptr, true, "/cache", nullptr);
  EXPECT_EQ(provider.getCacheLocation(), "/cache/FILESHARE_server\\share\\pkgs");
  EXPECT_EQ(provider.getSubPaths(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(provider.getKind(), 0);
  EXPECT_TRUE(provider.readsFromSource());
}

class SpecificationSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = Folder("share"); }
  std::string root_;
};

// The search stops descending at the first specification it meets, so a/inner is not reported. The
// file name matches in either letter case, as b/deeper shows.
TEST_F(SpecificationSearchTest, AFolderWithASpecificationHidesItsSubFolders) {
  Write(root_ + "/a/specification.pkg", "x");
  Write(root_ + "/a/inner/specification.pkg", "x");
  Write(root_ + "/b/deeper/Specification.pkg", "x");
  Write(root_ + "/c/readme.txt", "x");
  fs::create_directories(root_ + "/d/specification.pkg");  // a folder of that name is no file
  std::set<std::string> files;
  EXPECT_EQ(findSpecificationFiles(root_, &files), 2);
  EXPECT_EQ(files, (std::set<std::string>{root_ + "/a/specification.pkg", root_ + "/b/deeper/Specification.pkg"}));
  std::set<std::string> none;
  EXPECT_EQ(findSpecificationFiles(root_ + "/missing", &none), -1);
  EXPECT_EQ(findSpecificationFiles(root_ + "/c/readme.txt", &none), -1);
}

// A missing sub path only costs a log entry, and the count still covers the others. A missing root
// gives -1, and an empty set of sub paths searches the whole source.
TEST_F(SpecificationSearchTest, AMissingSubPathIsLoggedOnceAndTheOthersAreFound) {
  LogCapture log;
  Write(root_ + "/a/p1/specification.pkg", "x");
  std::set<std::string> files;
  EXPECT_EQ(findSourceSpecificationFiles(root_, {"a", "b"}, &files), 1);
  EXPECT_EQ(files, std::set<std::string>{root_ + "/a/p1/specification.pkg"});
  EXPECT_EQ(log.Count("Cannot connect to source location: " + root_ + "/b", 10), 1);
  EXPECT_EQ(log.Count("Cannot connect to source location"), 1);
  std::set<std::string> whole;
  EXPECT_EQ(findSourceSpecificationFiles(root_, {}, &whole), 1);
  EXPECT_EQ(findSourceSpecificationFiles(root_ + "/gone", {}, &whole), -1);
}

// "A\" and "a/" both match the wanted "a", so letter case and a trailing separator do not count.
// Package three has no cache.info and is therefore found only when no sub path is asked for.
TEST_F(SpecificationSearchTest, CachedPackagesAreFoundByTheSubPathTheirCacheInfoNames) {
  LogCapture log;
  const std::string cache = Folder("cache");
  struct Package {
    const char* name;
    const char* subpath;
  } packages[] = {{"one", "A\\"}, {"two", "b"}, {"three", nullptr}, {"four", "a/"}};
  for (const Package& p : packages) {
    Write(cache + "/" + p.name + "/specification.pkg", "x");
    if (p.subpath) {
      const std::string info = cache + "/" + p.name + "/cache.info";
      ASSERT_TRUE(win::WritePrivateProfileStringA("Source", "subpath", p.subpath, info.c_str()));
    }
  }
  std::set<std::string> files;
  EXPECT_EQ(findCachedSpecificationFiles(cache, {"a"}, &files), 2);
  EXPECT_EQ(files, (std::set<std::string>{cache + "/four/specification.pkg", cache + "/one/specification.pkg"}));
  // The result set is emptied before it is filled, so entries of an earlier search do not survive.
  std::set<std::string> all = {"stale"};
  EXPECT_EQ(findCachedSpecificationFiles(cache, {}, &all), 4);
  EXPECT_EQ(all.count("stale"), 0u);
  EXPECT_EQ(findCachedSpecificationFiles(cache + "/gone", {"a"}, &all), -1);
  EXPECT_EQ(log.Count("Cannot find cache location: " + cache + "/gone", 1), 1);
}

}  // namespace
