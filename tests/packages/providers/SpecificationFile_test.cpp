/*
 * Checks how package specifications are read from XML files and registry keys, queried, and
 * written back to disk. Reading gives an owned object, or null when a required part is missing,
 * and the tests then ask that object for its lists and versions. Writing takes the name, type,
 * version and hardware ids from the object but lists the files by walking its directory, and it
 * leaves PkgDBCache.xml beside the specification. Several tests write a folder and read the result
 * back, so the reader and the writer have to agree on which file names they leave out.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry/RegKey.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "packages/providers/ProvidersTestKit.h"

namespace {

using namespace providerkit;

class SpecificationFileTest : public ::testing::Test {
 protected:
  // Each call overwrites the same specification.pkg and parses it again. The second argument is
  // null, so the specification belongs to no provider.
  std::unique_ptr<PackageSpecificationImpl> ReadText(const std::string& text) {
    const std::string path = Folder("pkg") + "/specification.pkg";
    Write(path, text);
    return createPackageSpecification(path, nullptr);
  }
  // As a fixture member it lives through the whole test body, including each read and write made
  // there.
  InCom com_;
};

// A 0 in the list fits any device, so {0x10, 0} accepts 0x99. Without a 0 the id itself has to be
// listed, and an empty list fits id 0 but not a real device id.
TEST_F(SpecificationFileTest, HardwareListsFitTheirIdsAndZeroFitsAll) {
  struct Case {
    std::vector<uint32_t> list;
    uint32_t id;
    bool fits;
  } cases[] = {{{}, 0, true},           {{}, 0x0A04001E, false},    {{0x10, 0}, 0x99, true},
               {{0x10, 0}, 0x10, true}, {{0x10, 0x20}, 0x20, true}, {{0x10, 0x20}, 0x30, false}};
  for (const Case& c : cases) {
    PackageSpecificationImpl specification(nullptr);
    specification.setHardwareIds(c.list);
    EXPECT_EQ(specification.supportsHardwareId(c.id), c.fits) << c.id;
  }
}

// Goes through each part of one full document. The lists accept semicolons, commas and blanks as
// separators, even mixed within one list.
TEST_F(SpecificationFileTest, ReadsEveryPartOfASystemPackage) {
  auto specification = ReadText(SpecificationXml(
      "bundle", "<file id=\"a.cod\" size=\"10\"/><directory id=\"sub\"><file id=\"b.cod\" size=\"5\"/></directory>",
      "<Hardware>a04001e;8C000F03, 0</Hardware><Models>8700;8703e</Models><MemorySizes>64 16;32</MemorySizes>",
      " type=\"SYSTEM\" version=\"4.5.0.100\" platform-ver=\"2.7.0.10\" apps-ver=\"4.5.0\" flags=\"0x00000004\""));
  ASSERT_TRUE(specification);
  EXPECT_EQ(specification->getName(), "bundle");
  EXPECT_EQ(specification->getType(), PackageSpecification::kSystem);
  EXPECT_EQ(specification->getVersion(), 0x0004000500000064ull);
  std::vector<uint32_t> ids;
  // Ids in the file are hexadecimal without a prefix, so "a04001e" is 0x0A04001E. They keep their
  // order in the file, whereas the memory sizes come out as a sorted set.
  EXPECT_EQ(specification->getHardwareIds(&ids), 3);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x0A04001E, 0x8C000F03, 0}));
  std::vector<std::string> models;
  specification->getModelNames(&models);
  EXPECT_EQ(models, (std::vector<std::string>{"8700", "8703e"}));
  std::set<uint32_t> sizes;
  specification->getMemorySizes(&sizes);
  EXPECT_EQ(sizes, (std::set<uint32_t>{16, 32, 64}));
  std::string platform, apps;
  EXPECT_TRUE(specification->getSystemVersions(&platform, &apps));
  EXPECT_EQ(platform, "2.7.0.10");
  EXPECT_EQ(apps, "4.5.0");
  EXPECT_EQ(specification->getFlags(), 4u);
  EXPECT_EQ(specification->getFileCount(), 2);
  EXPECT_EQ(specification->getTotalBytes(), 15);
  // The list is added to what the set already holds, and the result is the size of the set: two
  // files plus "kept" make 3. Files in a directory element get its id as a prefix, as in
  // "sub/b.cod".
  std::set<std::string> files = {"kept"};
  EXPECT_EQ(specification->getFileList(&files), 3);
  EXPECT_EQ(files, (std::set<std::string>{"a.cod", "kept", "sub/b.cod"}));
  EXPECT_EQ(specification->getDirectory(), Folder("pkg") + "/");
  EXPECT_FALSE(specification->readsFromSource());
  EXPECT_EQ(specification->getSourceKind(), 0);
}

// Each text leaves out or breaks one thing, so each null result has one cause. A version is
// required for a system package and hardware for a dependent one; a normal package may go without
// both, as the test of the unversioned package shows.
TEST_F(SpecificationFileTest, RequiredPartsMissingGiveNoSpecification) {
  const std::string files = "<file id=\"a.cod\" size=\"1\"/>";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no id", SpecificationXml("", files)},
      {"system without version", SpecificationXml("p", files, "<Hardware>1</Hardware>", " type=\"SYSTEM\"")},
      {"dependent without hardware",
       SpecificationXml("p", files, "<Hardware></Hardware>", " type=\"SYSTEM_DEPENDENT\" version=\"1.0\"")},
      {"no packagefiles", "<packagespecification><package id=\"p\"><Hardware>0</Hardware></package>"
                          "</packagespecification>"},
      {"no package", "<packagespecification/>"},
      {"another root", "<loader><package id=\"p\"><packagefiles/></package></loader>"},
      {"not XML", "<packagespecification><package id=\"p\">"},
  };
  for (const Case& c : cases) EXPECT_FALSE(ReadText(c.text)) << c.what;
  // A file that does not exist also gives null.
  EXPECT_FALSE(createPackageSpecification(Folder("none") + "/specification.pkg", nullptr));
}

// Keywords are matched with their letter case, unlike the words of a search path's load value, so
// "system" falls back to normal. The way back loses one distinction: VERSION_SPECIFIC and
// SYSTEM_DEPENDENT share type 2, and writing that type gives SYSTEM_DEPENDENT.
TEST_F(SpecificationFileTest, KeywordsReadAsTheTableSaysAndVersionSpecificIsWrittenAsDependent) {
  struct Case {
    const char* keyword;
    int32_t type;
    const char* written;
  } cases[] = {{"SYSTEM", 1, "SYSTEM"},           {"SYSTEM_DEPENDENT", 2, "SYSTEM_DEPENDENT"},
               {"VERSION_SPECIFIC", 2, "SYSTEM_DEPENDENT"}, {"system", 0, "NORMAL"},
               {"", 0, "NORMAL"},                 {"NORMAL", 0, "NORMAL"}};
  for (const Case& c : cases) {
    EXPECT_EQ(packageTypeFromKeyword(c.keyword), c.type) << c.keyword;
    EXPECT_STREQ(packageTypeKeyword(packageTypeFromKeyword(c.keyword)), c.written);
  }
}

TEST_F(SpecificationFileTest, AnUnversionedNormalPackageIsWrittenBackAsZero) {
  const std::string folder = Folder("plain");
  Write(folder + "/app.alx", "<loader/>");
  Write(folder + "/specification.pkg", SpecificationXml("plain", "<file id=\"app.alx\" size=\"9\"/>", ""));
  auto specification = createPackageSpecification(folder + "/specification.pkg", nullptr);
  ASSERT_TRUE(specification);
  EXPECT_EQ(specification->getVersion(), 0u);
  EXPECT_TRUE(specification->supportsHardwareId(0));
  EXPECT_FALSE(specification->supportsHardwareId(5));
  // Replaces the file the object was read from, and writes PkgDBCache.xml into the same folder.
  ASSERT_TRUE(writePackageSpecification(folder + "/specification.pkg", *specification, nullptr));
  const std::string written = Read(folder + "/specification.pkg");
  EXPECT_NE(written.find("<package id=\"plain\" type=\"NORMAL\" version=\"0.0.0.0\"><Hardware/>"), std::string::npos)
      << written;
  EXPECT_EQ(written.find("MemorySizes"), std::string::npos);
  // No hardware ids: a cache document without any "packagedb".
  const std::string cache = Read(folder + "/PkgDBCache.xml");
  EXPECT_NE(cache.find("<PackageDBCache version=\"1.0\"/>"), std::string::npos) << cache;
  // The XML declaration is 38 characters long, so this demands that the file starts with it and
  // that no byte order mark comes first.
  EXPECT_EQ(written.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
}

// Only the exact spellings specification.pkg and PkgDBCache.xml are left out, at any depth, so
// "Specification.PKG" and "pkgdbcache.xml" are listed as ordinary files. The test needs a file
// system that tells letter case apart, because both spellings of one name stand in the same
// folder.
TEST_F(SpecificationFileTest, TheTreeSkipsItsOwnFilesAndListsFilesBeforeFolders) {
  const std::string folder = Folder("tree");
  // Each file holds its own relative name as content, which fixes the expected sizes: "m/y.cod"
  // has 7 bytes and "a.cod" has 5.
  for (const char* name : {"b.cod", "a.cod", "specification.pkg", "PkgDBCache.xml", "Specification.PKG",
                           "pkgdbcache.xml", "z/x.cod", "m/y.cod", "m/deep/specification.pkg"})
    Write(folder + "/" + name, name);
  PackageSpecificationImpl specification(nullptr);
  // The name is needed for the way back, since the reader refuses a package with an empty id.
  specification.setName("tree");
  specification.setDirectory(folder + "/");
  specification.setHardwareIds({0});
  ASSERT_TRUE(writePackageSpecification(folder + "/specification.pkg", specification, nullptr));
  const std::string written = Read(folder + "/specification.pkg");
  // Names are sorted byte by byte, so the capital S comes before "a.cod". The folder m/deep held
  // only a specification, yet it still appears as an empty directory element.
  const std::string expected =
      "<packagefiles><file id=\"Specification.PKG\" size=\"17\"/><file id=\"a.cod\" size=\"5\"/>"
      "<file id=\"b.cod\" size=\"5\"/><file id=\"pkgdbcache.xml\" size=\"14\"/>"
      "<directory id=\"m\"><file id=\"y.cod\" size=\"7\"/><directory id=\"deep\"/></directory>"
      "<directory id=\"z\"><file id=\"x.cod\" size=\"7\"/></directory></packagefiles>";
  EXPECT_NE(written.find(expected), std::string::npos) << written;

  auto back = createPackageSpecification(folder + "/specification.pkg", nullptr);
  ASSERT_TRUE(back);
  std::set<std::string> files;
  back->getFileList(&files);
  EXPECT_EQ(files, (std::set<std::string>{"Specification.PKG", "a.cod", "b.cod", "pkgdbcache.xml", "m/y.cod",
                                          "z/x.cod"}));
  // The reader skips the two names too, wherever they stand.
  auto skipped = ReadText(SpecificationXml("s", "<file id=\"specification.pkg\" size=\"1\"/>"
                                                "<file id=\"sub\\PkgDBCache.xml\" size=\"1\"/>"
                                                "<file id=\"keep.cod\" size=\"1\"/>"));
  ASSERT_TRUE(skipped);
  // Only keep.cod is left. The backslash in the second id counts as a folder separator, so that
  // the last part alone is compared with the skipped names.
  EXPECT_EQ(skipped->getFileCount(), 1);
}

// Links count as what they lead to; entries that cannot be read as files
// are left out, and a pipe is listed without the listing waiting on it.
TEST_F(SpecificationFileTest, TheTreeTakesEachKindOfEntryWithoutOpeningIt) {
  const std::string folder = Folder("kinds");
  Write(folder + "/a.cod", "12345");
  Write(folder + "/sub/b.cod", "12");
  ASSERT_EQ(symlink((folder + "/a.cod").c_str(), (folder + "/link.cod").c_str()), 0);
  // The target does not exist, so this link leads nowhere and has no size to report.
  ASSERT_EQ(symlink((folder + "/gone.cod").c_str(), (folder + "/broken.cod").c_str()), 0);
  ASSERT_EQ(symlink((folder + "/sub").c_str(), (folder + "/sublink").c_str()), 0);
  // Opening a pipe for reading blocks until a writer appears, so a listing that opened its entries
  // to measure them would hang here.
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder + "/socket";
  // The size must be strictly smaller: the path is copied without its terminator, and the zeroed
  // address supplies the final null only if a byte is left over.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding is what creates the socket entry in the folder, so it has to come before the listing.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  PackageSpecificationImpl specification(nullptr);
  specification.setName("kinds");
  specification.setDirectory(folder + "/");
  specification.setHardwareIds({0});
  ASSERT_TRUE(writePackageSpecification(folder + "/specification.pkg", specification, nullptr));
  close(sock);
  const std::string written = Read(folder + "/specification.pkg");
  EXPECT_EQ(written.find("broken.cod"), std::string::npos) << written;
  EXPECT_EQ(written.find("socket"), std::string::npos) << written;
  // The three entries must stand side by side. The link reports the 5 bytes of its target and the
  // pipe reports 0.
  EXPECT_NE(written.find("<file id=\"a.cod\" size=\"5\"/><file id=\"link.cod\" size=\"5\"/>"
                         "<file id=\"pipe\" size=\"0\"/>"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("<directory id=\"sub\"><file id=\"b.cod\" size=\"2\"/></directory>"), std::string::npos)
      << written;
  // A link to a folder appears neither as a file nor as a directory, so the content of sub is
  // listed just once.
  EXPECT_EQ(written.find("sublink"), std::string::npos) << written;
}

// With three of four listed files on disk the quick check already answers true, while the full
// check fails until 4.cod is there too. Presence is looked up at each call and not remembered from
// the time of reading.
TEST_F(SpecificationFileTest, FilesPresentStopsEarlyOnlyWhenQuick) {
  const std::string folder = Folder("present");
  auto specification = ReadText(SpecificationXml(
      "p", "<file id=\"1.cod\" size=\"1\"/><file id=\"2.cod\" size=\"1\"/><file id=\"3.cod\" size=\"1\"/>"
           "<file id=\"4.cod\" size=\"1\"/>"));
  ASSERT_TRUE(specification);
  // Asking for the same folder name again has to give the folder the specification was read from,
  // with its content kept.
  for (const char* name : {"1.cod", "2.cod", "3.cod"}) Write(Folder("pkg") + "/" + name, "x");
  EXPECT_TRUE(specification->filesPresent(true));
  EXPECT_FALSE(specification->filesPresent(false));
  Write(Folder("pkg") + "/4.cod", "x");
  EXPECT_TRUE(specification->filesPresent(false));
  // With no files listed the answer is false even for the quick check, although the directory
  // exists.
  PackageSpecificationImpl empty(nullptr);
  empty.setDirectory(folder);
  EXPECT_FALSE(empty.filesPresent(true));
}

// The last part of the path is split for what the key does not give: "8700-x4.5.0_y2.7.0" yields
// model 8700, apps version 4.5.0 after the x and platform version 2.7.0 after the y. Both kinds of
// separator work, with or without one at the end.
TEST_F(SpecificationFileTest, ASystemRegistryKeyTakesItsVersionsFromTheFolderName) {
  const char* paths[] = {"C:\\Bundles\\8700-x4.5.0_y2.7.0\\", "/srv/bundles/8700-x4.5.0_y2.7.0/",
                         "/srv/bundles/8700-x4.5.0_y2.7.0"};
  int n = 0;
  for (const char* path : paths) {
    // A key of its own for each path, so that no value set in one pass reaches the next.
    const std::string name = "Software\\Test\\Bundle" + std::to_string(n++);
    RegKey key(win::HKEY_CURRENT_USER, name.c_str(), true, win::KEY_ALL_ACCESS);
    key.SetString("Type", "SYSTEM");
    key.SetString("Path", path);
    // Registry ids are decimal, unlike the hexadecimal ids of the specification file: 167772190 is
    // 0x0A00001E.
    key.SetString("HardwareID", "167772190;0");
    key.SetString("Version", "4.5.0.100");
    key.SetString("MemorySizeTargets", "32,16");
    key.SetString("SupportedLanguages", "1033 1036");
    key.SetDWORD("Flags", 6);
    auto specification = readRegistryPackageSpecification(key, nullptr, "Bundle");
    ASSERT_TRUE(specification) << path;
    std::vector<std::string> models;
    specification->getModelNames(&models);
    EXPECT_EQ(models, std::vector<std::string>{"8700"}) << path;
    std::string platform, apps;
    specification->getSystemVersions(&platform, &apps);
    EXPECT_EQ(apps, "4.5.0") << path;
    EXPECT_EQ(platform, "2.7.0") << path;
    std::vector<uint32_t> ids;
    specification->getHardwareIds(&ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x0A00001E, 0}));
    std::set<uint32_t> languages, sizes;
    specification->getLanguages(&languages);
    specification->getMemorySizes(&sizes);
    EXPECT_EQ(languages, (std::set<uint32_t>{1033, 1036}));
    EXPECT_EQ(sizes, (std::set<uint32_t>{16, 32}));
    EXPECT_EQ(specification->getFlags(), 6u);
    // The path is kept as given; no separator is added to the one that ends without it.
    EXPECT_EQ(specification->getDirectory(), path);
  }
  // Given values win over the folder name; a name without "-" gives nothing.
  auto given = makePackageSpecification("g", 1, "1.0", "9.9", "", "0", "7100", "", "", 0, "/b/8700-x4.5.0_y2.7.0/",
                                        nullptr, "", false);
  std::string platform, apps;
  // The two versions are filled in separately: the platform keeps the given 9.9, while the apps
  // version was passed empty and so comes from the folder name.
  given->getSystemVersions(&platform, &apps);
  EXPECT_EQ(platform, "9.9");
  EXPECT_EQ(apps, "4.5.0");
  auto plain = makePackageSpecification("p", 1, "1.0", "", "", "0", "", "", "", 0, "/b/bundle/", nullptr, "", false);
  EXPECT_FALSE(plain->getSystemVersions(&platform, &apps));
}

// The values are added step by step to one key, so the order of the steps matters. Path is needed
// in each case, and Version only once Type makes it a system package.
TEST_F(SpecificationFileTest, RegistryKeysWithoutRequiredValuesGiveNothing) {
  RegKey key(win::HKEY_CURRENT_USER, "Software\\Test\\Partial", true, win::KEY_ALL_ACCESS);
  key.SetString("HardwareID", "1");
  EXPECT_FALSE(readRegistryPackageSpecification(key, nullptr, "Partial"));  // no Path
  key.SetString("Path", "/srv/p/");
  auto normal = readRegistryPackageSpecification(key, nullptr, "Partial");
  ASSERT_TRUE(normal);
  // With no name in the key, the third argument serves as the name.
  EXPECT_EQ(normal->getName(), "Partial");
  EXPECT_EQ(normal->getVersion(), 0u);
  key.SetString("Type", "SYSTEM");
  EXPECT_FALSE(readRegistryPackageSpecification(key, nullptr, "Partial"));  // no Version
}

}  // namespace
