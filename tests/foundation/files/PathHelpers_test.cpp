/*
 * Checks the text side of path handling, such as joining, splitting, extensions and making a path
 * absolute, and the lookups of program, shell and product folders. Windows and Linux spellings
 * pass through the same functions, so the tables mix both. Many functions write into a caller's
 * string, and the cases seed it with a marker to show whether a failure leaves it alone, clears it
 * or fills it with the input. The folder lookups are compared with paths below the loader's home
 * folder or with the running program's own path.
 */
#include "foundation/files/PathHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/LoaderHome.h"

namespace {

TEST(PathJoin, PutsExactlyOneSeparatorAtTheSeam) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {
      {"C:\\a\\", "\\b", "C:\\a\\b"},
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a", "\\b", "C:\\a\\b"},
      {"", "b", "b"},
      {nullptr, "b", "b"},
      {"C:\\a", "", "C:\\a\\"},
      {"C:\\a", nullptr, "C:\\a\\"},
      {"C:\\a", "/b", "C:\\a\\/b"},
      {"C:", "b", "C:\\b"},
      // Linux paths are joined with "/".
      {"/a/", "/b", "/a/b"},
      {"/a", "b", "/a/b"},
      {"/a/", "b", "/a/b"},
      {"/a", "/b", "/a/b"},
      {"/a", "", "/a/"},
      {"rel", "x.txt", "rel/x.txt"},
  };
  // The first part decides the separator: C:\a takes a backslash and rel takes a slash. After C:\a
  // the slash in /b does not count as a separator, so both stay. An empty or null first part gives
  // the second alone, while an empty second part still leaves a separator at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(PathJoin(c.first, c.second), c.joined) << (c.first ? c.first : "(null)") << " + "
                                                      << (c.second ? c.second : "(null)");
  }
  EXPECT_EQ(PathJoinW(u"C:\\a\\", u"\\b"), u"C:\\a\\b");
  EXPECT_EQ(PathJoinW(nullptr, u"b"), u"b");
  EXPECT_EQ(PathJoinW(u"/x", u""), u"/x/");
}

TEST(SplitPath, GivesFolderWithoutTrailingSeparatorAndFileName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
  } cases[] = {
      {"C:\\a\\b\\file.txt", "C:\\a\\b", "file.txt"},
      {"C:\\file.txt", "C:", "file.txt"},
      {"\\\\server\\share\\x.log", "\\\\server\\share", "x.log"},
      {"/a/b/file.txt", "/a/b", "file.txt"},
      {"/file.txt", "", "file.txt"},
      {"file.txt", "unchanged", "file.txt"},
      {"dir/", "dir", ""},
  };
  // A bare file name has no folder part and leaves folder as it was, while /file.txt sets it to an
  // empty string. For C:\file.txt the folder is C: without its backslash.
  for (const auto& c : cases) {
    std::string folder = "unchanged", file = "unchanged";
    SplitPath(c.path, &folder, &file);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
  std::string folder = "keep", file = "keep";
  // A null path leaves both outputs untouched.
  SplitPath(nullptr, &folder, &file);
  EXPECT_EQ(folder, "keep");
  EXPECT_EQ(file, "keep");

  std::u16string wideFolder, wideFile;
  SplitPathW(u"C:\\a\\b\\file.txt", &wideFolder, &wideFile);
  EXPECT_EQ(wideFolder, u"C:\\a\\b");
  EXPECT_EQ(wideFile, u"file.txt");
}

TEST(PathHelpers, ExtensionProgramFolderAndShortPath) {
  EXPECT_EQ(GetFileExtension("C:\\x\\package.xml"), ".xml");
  // The dot belongs to a folder, so there is no extension.
  EXPECT_EQ(GetFileExtension("/x.y/noext"), "");
  EXPECT_EQ(GetFileExtension("archive.tar.gz"), ".gz");
  EXPECT_EQ(GetFileExtension(nullptr), "");

  char exe[4096];
  // The function readlink writes no ending zero, so the string below is built from the returned
  // length.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(length, 0);
  const std::filesystem::path self(std::string(exe, static_cast<size_t>(length)));
  EXPECT_EQ(GetProgramFolder(), self.parent_path().string());
  // Equal sizes hold for an ASCII path, where one byte becomes one wide unit.
  EXPECT_EQ(GetProgramFolderW().size(), GetProgramFolder().size());

  const std::string home = platform::LoaderHome().string();
  std::string shortPath;
  EXPECT_TRUE(GetShortPath(home.c_str(), &shortPath));
  EXPECT_EQ(shortPath, home);
  EXPECT_FALSE(GetShortPath("/no/such/path", &shortPath));
  // On failure the output receives the path that was passed in.
  EXPECT_EQ(shortPath, "/no/such/path");
}

TEST(PathHelpers, NormalizeKeepsKnownUrlsAndMakesTheRestAbsolute) {
  std::string out;
  EXPECT_TRUE(NormalizePathOrUrl(&out, "HTTP://x"));
  EXPECT_EQ(out, "HTTP://x");
  // The scheme is matched without regard to case, and the rest of the address is kept as written,
  // with its /../ in place.
  EXPECT_TRUE(NormalizePathOrUrl(&out, "Telnet://host/a/../b"));
  EXPECT_EQ(out, "Telnet://host/a/../b");

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // This scheme is not among those kept, so the text is treated as a relative file name: the
  // current folder goes in front and the double slash shrinks to one.
  EXPECT_TRUE(NormalizePathOrUrl(&out, "mailto://x"));
  EXPECT_EQ(out, std::string(cwd) + "/mailto:/x");
  EXPECT_TRUE(NormalizePathOrUrl(&out, "name.txt"));
  EXPECT_EQ(out, std::string(cwd) + "/name.txt");
  // A scheme of 32 characters or more is no scheme.
  const std::string longScheme = std::string(32, 'h') + "://x";
  // With 32 letters before the colon the text is handled as a path and comes back changed.
  EXPECT_TRUE(NormalizePathOrUrl(&out, longScheme.c_str()));
  EXPECT_NE(out, longScheme);

  const std::string tooLong = "/" + std::string(300, 'a');
  // The path has 301 characters and is refused, but out still receives it unchanged.
  EXPECT_FALSE(NormalizePathOrUrl(&out, tooLong.c_str()));
  EXPECT_EQ(out, tooLong);
}

TEST(PathHelpers, ProductLocationsLiveUnderTheApplicationData) {
  std::string appData;
  ASSERT_TRUE(GetShellFolderPath(0x1A, &appData));
  EXPECT_EQ(appData, (platform::LoaderHome() / "AppData/Roaming").string());
  std::string userData;
  ASSERT_TRUE(GetUserDataFolder(&userData));
  EXPECT_EQ(userData, appData + "/Orvanta/Driftwhale");
  // Location 1 is a relative path with backslashes, while 2 to 4 are full folders. The value 0x103
  // gives the same folder as 3, and the unknown 7 gives an empty string.
  EXPECT_EQ(GetProductLocation(1), "Software\\Orvanta\\Driftwhale");
  EXPECT_EQ(GetProductLocation(2), userData);
  EXPECT_EQ(GetProductLocation(3), userData + "/Loader");
  EXPECT_EQ(GetProductLocation(0x103), userData + "/Loader");
  EXPECT_EQ(GetProductLocation(4), appData);
  EXPECT_EQ(GetProductLocation(7), "");

  std::string common;
  EXPECT_TRUE(GetCommonFilesFolder(&common));
  EXPECT_EQ(common, (platform::LoaderHome() / "Program Files/Common Files").string());
  std::string unknown = "x";
  // An unknown folder number returns true and clears the string, so a caller has to look at the
  // text as well as the result.
  EXPECT_TRUE(GetShellFolderPath(0x77, &unknown));
  EXPECT_EQ(unknown, "");
}

}  // namespace

namespace {

TEST(PathHelpersTest, TheInstallRootIsTheFolderAboveTheProgramsFolder) {
  struct Case {
    const char* path;
    bool found;
    const char* root;
  } cases[] = {{"/a/b/Loader", true, "/a"}, {"C:\\Program Files\\Loader\\Loader.exe", true, "C:\\Program Files"},
               {"/Loader", false, ""},      {"Loader", false, ""},
               {nullptr, false, ""}};
  // Two parts are dropped, the program name and its folder: /a/b/Loader becomes /a/b and then /a.
  // With /Loader nothing is left above the program's folder, so the result is false. The stale
  // marker shows that a failure empties root.
  for (const Case& c : cases) {
    std::string root = "stale";
    EXPECT_EQ(InstallRootOfProgram(c.path, &root), c.found) << (c.path ? c.path : "null");
    EXPECT_EQ(root, c.root);
  }
  std::string root;
  ASSERT_TRUE(GetInstallRootFolder(&root));
  std::string folder;
  // SplitPath accepts null for the part that is not wanted. Splitting the program's folder gives
  // the folder above it, which must equal the install root.
  SplitPath(GetProgramFolder().c_str(), &folder, nullptr);
  EXPECT_EQ(root, folder);
}

}  // namespace
