/*
 * Checks how a folder path is split into a chain of parents, and how folders are created and
 * removed through it. An entry makes a relative path absolute and ends it with a separator, and
 * its parents are reached by pointer up to the root or the server. The creation tests work on real
 * folders under the loader home.
 */
#include "foundation/files/FileSystemEntry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/core/LoaderHome.h"

namespace {

std::vector<std::string> Chain(const FileSystemEntry& entry) {
  std::vector<std::string> paths;
  // Starts at the entry itself and stops at the null parent, so the list runs from the deepest
  // folder upwards.
  for (const FileSystemEntry* e = &entry; e; e = e->Parent()) paths.push_back(e->FullPath());
  return paths;
}

TEST(FileSystemEntry, ParentChainsEndAtTheRootOrTheServer) {
  EXPECT_EQ(Chain(FileSystemEntry("C:\\a\\b")), (std::vector<std::string>{"C:\\a\\b\\", "C:\\a\\", "C:\\"}));
  EXPECT_EQ(Chain(FileSystemEntry("\\\\server\\share\\dir")),
            (std::vector<std::string>{"\\\\server\\share\\dir\\", "\\\\server\\share\\", "\\\\server\\"}));
  EXPECT_EQ(Chain(FileSystemEntry("/x/y/")), (std::vector<std::string>{"/x/y/", "/x/", "/"}));

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  FileSystemEntry relative("rel/sub");
  EXPECT_EQ(relative.FullPath(), std::string(cwd) + "/rel/sub/");
  ASSERT_NE(relative.Parent(), nullptr);
  EXPECT_EQ(relative.Parent()->FullPath(), std::string(cwd) + "/rel/");
}

TEST(FileSystemEntry, CreateMarksOnlyTheFoldersItMade) {
  const std::string base = platform::LoaderHomeFolder("entry").string();
  FileSystemEntry entry((base + "/b/c").c_str());
  EXPECT_FALSE(entry.Exists());
  EXPECT_EQ(entry.Create(), 0u);
  EXPECT_TRUE(entry.Exists());
  EXPECT_TRUE(entry.WasCreated());
  EXPECT_TRUE(std::filesystem::is_directory(base + "/b/c"));
  EXPECT_EQ(entry.Create(), 0u);

  FileSystemEntry existing(base.c_str());
  EXPECT_EQ(existing.Create(), 0u);
  // The base exists by now, as b/c was made below it, so Create succeeds without setting the mark.
  EXPECT_FALSE(existing.WasCreated());

  EXPECT_EQ(FileSystemEntry("\\\\nosuchserver\\share\\x").Create(), 53u);  // ERROR_BAD_NETPATH
  EXPECT_EQ(FileSystemEntry((base + "/b/c").c_str()).RemoveTree(), 0u);
  EXPECT_FALSE(std::filesystem::exists(base + "/b/c"));
  EXPECT_TRUE(std::filesystem::exists(base + "/b"));
}

TEST(FileSystemEntry, AnEmptyPathNamesNoFolderNotTheRoot) {
  const std::string sentinel = platform::LoaderHomeFolder("cwd").string();
  // If an empty path were taken as the current folder, RemoveTree would delete this one, and the
  // last check would notice.
  ASSERT_EQ(chdir(sentinel.c_str()), 0);
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    FileSystemEntry entry(path);
    EXPECT_EQ(entry.FullPath(), "");
    EXPECT_EQ(entry.Parent(), nullptr);
    EXPECT_FALSE(entry.Exists());
    EXPECT_EQ(entry.Create(), 3u);      // ERROR_PATH_NOT_FOUND
    EXPECT_EQ(entry.RemoveTree(), 3u);
  }
  EXPECT_TRUE(std::filesystem::is_directory(sentinel));
}

}  // namespace
