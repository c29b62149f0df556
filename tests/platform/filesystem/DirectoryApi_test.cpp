/*
 * Checks the Win32-style folder calls on a POSIX file system: making and removing folders,
 * searching by pattern, resolving full paths, and finding the temporary, special and module paths.
 * The tests share a base folder below the loader's home, and compare results both with the file
 * system itself and with the Win32 error codes. Searches go through one helper that walks a find
 * handle to its end, and the quicker listing of entry kinds is measured against it.
 */
#include "platform/filesystem/DirectoryApi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/ShellFolders.h"

namespace fs = std::filesystem;

namespace {

class DirectoryApiTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = platform::LoaderHomeFolder("dirs").string(); }
  std::string At(const std::string& name) const { return base_ + "/" + name; }

  // Returns the names in the order found, with attributes, if asked for, at the same indexes. A
  // search that finds nothing gives an empty list, so a test that cares about the reason calls
  // FindFirstFileA itself. The error code is read right after the loop, before FindClose could
  // change it.
  std::vector<std::string> List(const std::string& pattern, std::vector<DWORD>* attributes = nullptr) {
    std::vector<std::string> names;
    win::WIN32_FIND_DATAA data;
    HANDLE find = win::FindFirstFileA(pattern.c_str(), &data);
    if (find == win::INVALID_HANDLE_VALUE) return names;
    do {
      names.push_back(data.cFileName);
      if (attributes) attributes->push_back(data.dwFileAttributes);
    } while (win::FindNextFileA(find, &data));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(win::FindClose(find));
    return names;
  }

  std::string base_;
};

TEST_F(DirectoryApiTest, CreatesPrivateFoldersAndRemovesEmptyOnes) {
  ASSERT_TRUE(win::CreateDirectoryA(At("a").c_str(), nullptr));
  struct stat st {};
  ASSERT_EQ(stat(At("a").c_str(), &st), 0);
  // A new folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(win::CreateDirectoryA(At("a").c_str(), nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // The parent x does not exist, and a missing parent is reported differently from a name already
  // taken.
  EXPECT_FALSE(win::CreateDirectoryA(At("x/y").c_str(), nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);

  std::ofstream(At("a/f")) << "x";
  EXPECT_FALSE(win::RemoveDirectoryA(At("a").c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIR_NOT_EMPTY);
  // The folder call must not delete a plain file.
  EXPECT_FALSE(win::RemoveDirectoryA(At("a/f").c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
  fs::remove(At("a/f"));
  // A trailing backslash is accepted, although the folder lies at a native path.
  EXPECT_TRUE(win::RemoveDirectoryA((At("a") + "\\").c_str()));
  EXPECT_FALSE(fs::exists(At("a")));
}

TEST_F(DirectoryApiTest, NetworkServerAndShareCannotBeCreated) {
  EXPECT_FALSE(win::CreateDirectoryA("\\\\server", nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BAD_NETPATH);
  EXPECT_FALSE(win::CreateDirectoryA("\\\\server\\share\\", nullptr));
  // Refusing is not enough: a server or share must leave no folder behind where network paths are
  // kept.
  EXPECT_FALSE(fs::exists(platform::LoaderHome() / "network"));
}

TEST_F(DirectoryApiTest, RemovingALinkToAFolderLeavesTheFolder) {
  fs::create_directories(At("real/inner"));
  ASSERT_EQ(symlink(At("real").c_str(), At("link").c_str()), 0);
  std::vector<DWORD> attributes;
  // The pattern l* matches the link but not the folder "real" next to it.
  const auto names = List(At("l*"), &attributes);
  ASSERT_EQ(names, std::vector<std::string>{"link"});
  EXPECT_NE(attributes[0] & win::FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // The call takes away the link itself. Following it would meet a folder that is not empty.
  EXPECT_TRUE(win::RemoveDirectoryA(At("link").c_str()));
  EXPECT_TRUE(fs::exists(At("real/inner")));
  EXPECT_FALSE(fs::is_symlink(At("link")));
}

TEST_F(DirectoryApiTest, FindListsMatchesInOrderWithoutRegardToCase) {
  for (const char* name : {"b.LOG", "a.log", "C.txt", "z.log"}) std::ofstream(At(name)) << name;
  fs::create_directory(At("sub.log"));
  // Case is ignored in the order, so C.txt comes after b.LOG, where plain byte order would put it
  // first. The exact list also needs the base folder to be empty when the test starts.
  EXPECT_EQ(List(At("*")), (std::vector<std::string>{".", "..", "a.log", "b.LOG", "C.txt", "sub.log", "z.log"}));
  std::vector<DWORD> attributes;
  EXPECT_EQ(List(base_ + "\\*.log", &attributes), (std::vector<std::string>{"a.log", "b.LOG", "sub.log", "z.log"}));
  // Index 2 is sub.log: a folder matches a pattern just as a file does.
  EXPECT_NE(attributes[2] & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(attributes[0] & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(List(At("c.TXT")), std::vector<std::string>{"C.txt"});

  win::WIN32_FIND_DATAA data;
  EXPECT_EQ(win::FindFirstFileA(At("*.none").c_str(), &data), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // No match in a folder that exists and a folder that is missing have different error codes.
  EXPECT_EQ(win::FindFirstFileA(At("missing/*").c_str(), &data), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

// The kinds a listing tells without a look at each entry are those the
// full listing gives, for every kind of entry.
TEST_F(DirectoryApiTest, EntryKindsAreThoseOfTheFullListing) {
  fs::create_directories(At("kinds/sub.alx"));
  std::ofstream(At("kinds/a.alx")) << "x";
  std::ofstream(At("kinds/B.ALX")) << "x";
  std::ofstream(At("kinds/c.ali")) << "x";
  ASSERT_EQ(symlink(At("kinds/a.alx").c_str(), At("kinds/file-link.alx").c_str()), 0);
  ASSERT_EQ(symlink(At("kinds/sub.alx").c_str(), At("kinds/folder-link.alx").c_str()), 0);
  // The target "gone" is never made, so this link covers an entry whose target cannot be looked
  // up.
  ASSERT_EQ(symlink(At("kinds/gone").c_str(), At("kinds/broken.alx").c_str()), 0);
  for (const char* pattern : {"*.alx", "*", "?.ali"}) {
    SCOPED_TRACE(pattern);
    std::vector<DWORD> attributes;
    const std::vector<std::string> names = List(At("kinds/") + pattern, &attributes);
    // Both maps go from a name to a pair of folder and link flags, so the two listings compare in
    // one step, whatever order they report in.
    std::map<std::string, std::pair<bool, bool>> expected;
    for (size_t i = 0; i < names.size(); ++i)
      expected[names[i]] = {(attributes[i] & win::FILE_ATTRIBUTE_DIRECTORY) != 0,
                            (attributes[i] & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    std::map<std::string, std::pair<bool, bool>> kinds;
    ASSERT_TRUE(platform::ListEntryKinds((At("kinds") + "\\" + pattern).c_str(),
                                         [&](const std::string& name, bool folder, bool link) {
                                           // emplace tells whether the name was new, which catches
                                           // an entry reported twice.
                                           EXPECT_TRUE(kinds.emplace(name, std::make_pair(folder, link)).second);
                                         }));
    EXPECT_EQ(kinds, expected);
    EXPECT_FALSE(kinds.empty());
  }
  // Input that is refused must not reach the callback at all. That covers a name without a
  // wildcard, a missing folder, an empty pattern and a null pointer.
  auto none = [](const std::string&, bool, bool) { ADD_FAILURE(); };
  EXPECT_FALSE(platform::ListEntryKinds(At("kinds/a.alx").c_str(), none));
  EXPECT_FALSE(platform::ListEntryKinds(At("missing/*").c_str(), none));
  EXPECT_FALSE(platform::ListEntryKinds(At("kinds/").c_str(), none));
  EXPECT_FALSE(platform::ListEntryKinds(nullptr, none));
}

TEST_F(DirectoryApiTest, FullPathsAreAbsoluteAndResolveDots) {
  // Drive and server paths come out with backslashes, native ones with forward slashes. A dot at
  // the very end takes its slash along, so /a/. gives /a, while /a/./ keeps one and gives /a/.
  // Going up from the root stays at the root.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:/a/b/", "C:\\a\\b\\"},
      {"\\\\server\\share\\x\\..\\y.log", "\\\\server\\share\\y.log"},
      {"/x/./y/../z", "/x/z"},
      {"/..", "/"},
      // Paths already plain come back as they are; each near miss is mended.
      {"/", "/"},
      {"/a/b.alx", "/a/b.alx"},
      {"/a/b/", "/a/b/"},
      {"/a/.b/c..", "/a/.b/c.."},
      {"/a//b", "/a/b"},
      {"/a/b//", "/a/b/"},
      {"/a/.", "/a"},
      {"/a/b/..", "/a"},
      {"/a\\b", "/a/b"},
      {"/a/./", "/a/"},
  };
  char buffer[win::MAX_PATH];
  for (const Case& c : cases) {
    ASSERT_GT(win::GetFullPathNameA(c.in, sizeof buffer, buffer, nullptr), 0u);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char* filePart = nullptr;
  // A relative name is joined to the current folder. filePart points into buffer, at the last
  // component, and is valid as long as the buffer is.
  ASSERT_GT(win::GetFullPathNameA("sub\\name.txt", sizeof buffer, buffer, &filePart), 0u);
  EXPECT_EQ(std::string(buffer), std::string(cwd) + "/sub/name.txt");
  EXPECT_STREQ(filePart, "name.txt");
  // The path has 8 characters, so a buffer of 4 is too small, and the result is the size needed
  // with the closing zero: 9.
  EXPECT_EQ(win::GetFullPathNameA("/abc/def", 4, buffer, nullptr), 9u);
  EXPECT_EQ(win::GetFullPathNameA(nullptr, sizeof buffer, buffer, nullptr), 0u);
}

TEST_F(DirectoryApiTest, TempAndSpecialFoldersArePrivateAndUnderTheHome) {
  char buffer[win::MAX_PATH];
  const DWORD length = win::GetTempPathA(sizeof buffer, buffer);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::string(buffer), (platform::LoaderHome() / "tmp").string() + "/");
  struct stat st {};
  ASSERT_EQ(stat(buffer, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without the create flag a folder that does not exist yet is a failure, shown by a negative
  // result, and the buffer is emptied. The next call makes the folder, so the order of the two
  // matters.
  EXPECT_LT(win::SHGetFolderPathA(nullptr, win::CSIDL_APPDATA, nullptr, 0, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(win::SHGetFolderPathA(nullptr, win::CSIDL_APPDATA | win::CSIDL_FLAG_CREATE, nullptr, 0, buffer), 0);
  EXPECT_EQ(std::string(buffer), (platform::LoaderHome() / "AppData/Roaming").string());
  EXPECT_TRUE(fs::is_directory(buffer));
  EXPECT_LT(win::SHGetFolderPathA(nullptr, 0x77, nullptr, 0, buffer), 0);

  ASSERT_GT(win::GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
  // This is the name of the test program, so the expectation changes if the program is renamed.
  EXPECT_EQ(fs::path(buffer).filename(), "platform_filesystem_tests");
  // Here a short buffer is filled, not refused: the result is the buffer size 4, and the text is
  // cut to 3 characters and a closing zero.
  EXPECT_EQ(win::GetModuleFileNameA(nullptr, buffer, 4), 4u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(buffer).size(), 3u);

  ULONGLONG freeBytes = 0, total = 0;
  EXPECT_TRUE(win::GetDiskFreeSpaceExA(base_.c_str(), &freeBytes, &total, nullptr));
  EXPECT_GT(total, 0u);
  // A path that exists comes back with its own length, as there is no shorter form; one that is
  // missing gives 0.
  EXPECT_EQ(win::GetShortPathNameA(base_.c_str(), buffer, sizeof buffer), base_.size());
  EXPECT_EQ(win::GetShortPathNameA(At("none").c_str(), buffer, sizeof buffer), 0u);
}

}  // namespace
