/*
 * Exercises the helpers that list, create and remove folder trees, on real files below a base
 * folder. The fixture's At, Touch and MakeReadOnly build a small tree, a helper runs on it, and
 * the disk is then inspected with the standard library. Links, read-only entries and files held
 * open by a handle show where a walk must stop, go on or fail. RemoveDirectoryTree carries on past
 * a file it cannot delete, while DeleteFolderTree gives up there.
 */
#include "foundation/files/FolderHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/FileApi.h"

namespace fs = std::filesystem;

namespace {

class FolderHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = platform::LoaderHomeFolder("tree").string(); }
  std::string At(const std::string& relative) const { return base_ + "/" + relative; }
  // Creates the parent folders too, and writes the relative path as the content, so the file is
  // not empty.
  void Touch(const std::string& relative) {
    fs::create_directories(fs::path(At(relative)).parent_path());
    std::ofstream(At(relative)) << relative;
  }
  // A failed ASSERT in here leaves only this helper, and the calling test goes on.
  void MakeReadOnly(const std::string& relative) {
    ASSERT_TRUE(win::SetFileAttributesA(At(relative).c_str(), win::FILE_ATTRIBUTE_READONLY));
  }
  std::string base_;
};

TEST_F(FolderHelpersTest, ListFilesWalksAsDeepAsAskedAndAddsOnlyFiles) {
  Touch("top.alx");
  Touch("one/a.alx");
  Touch("one/two/b.alx");
  Touch("one/two/three/c.alx");
  Touch("one/skip.txt");
  // A folder whose name fits the pattern, to show that matching folders are not listed.
  fs::create_directories(At("dir.alx"));

  std::set<std::string> files;
  // The last argument is the depth: 0 stays in the base folder, 1 adds one/a.alx, and -1 has no
  // limit and finds four files.
  EXPECT_EQ(ListFiles(base_.c_str(), "*.alx", true, &files, 0), 1u);
  EXPECT_EQ(files, std::set<std::string>{At("top.alx")});

  files.clear();
  EXPECT_EQ(ListFiles(base_.c_str(), "*.alx", true, &files, 1), 2u);

  files.clear();
  EXPECT_EQ(ListFiles(base_.c_str(), "*.alx", true, &files, -1), 4u);
  EXPECT_TRUE(files.count(At("one/two/three/c.alx")));
  EXPECT_FALSE(files.count(At("dir.alx")));

  files.clear();
  // With recursion switched off, the depth of -1 has no effect.
  EXPECT_EQ(ListFiles(base_.c_str(), "*.alx", false, &files, -1), 1u);

  // The set is added to, never emptied.
  std::set<std::string> kept{"earlier"};
  // The return value is the size of the set, not the number of new finds, so the earlier entry
  // gives 1 even for a missing folder.
  EXPECT_EQ(ListFiles(At("missing").c_str(), "*", true, &kept, -1), 1u);
  EXPECT_EQ(ListFiles(nullptr, "*", true, &kept, -1), 1u);
}

TEST_F(FolderHelpersTest, ListSubfoldersIgnoresThePatternAndLinks) {
  fs::create_directories(At("alpha"));
  fs::create_directories(At("beta.xml"));
  Touch("file.xml");
  ASSERT_EQ(symlink(At("alpha").c_str(), At("link").c_str()), 0);
  std::set<std::string> names;
  // The folder alpha is counted although it does not fit the pattern, and the link is left out
  // although it points to a folder.
  EXPECT_EQ(ListSubfolders(base_.c_str(), "*.xml", &names), 2u);
  EXPECT_EQ(names, (std::set<std::string>{"alpha", "beta.xml"}));
}

TEST_F(FolderHelpersTest, WalksDoNotFollowALoopingLink) {
  Touch("a/file.txt");
  // The link leads back to the base, so following it would find a/file.txt again as
  // a/back/a/file.txt, and so on.
  ASSERT_EQ(symlink(base_.c_str(), At("a/back").c_str()), 0);
  std::set<std::string> files;
  EXPECT_EQ(ListFiles(base_.c_str(), "*", true, &files, -1), 1u);
}

TEST_F(FolderHelpersTest, EnsureDirectoryCreatesEveryMissingLevel) {
  // This is where C:\a lies on disk, so two levels, b and c, are left to create.
  fs::create_directories(fs::path(platform::LoaderHome()) / "drives/c/a");
  EXPECT_TRUE(EnsureDirectory("C:\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(platform::LoaderHome() / "drives/c/a/b/c"));
  EXPECT_TRUE(EnsureDirectory("C:\\a\\b\\c\\"));
  EXPECT_TRUE(EnsureDirectory(At("x/y/z").c_str()));
  EXPECT_TRUE(fs::is_directory(At("x/y/z")));
  EXPECT_FALSE(EnsureDirectory(nullptr));

  Touch("plain");
  // A plain file stands where the parent folder would have to be.
  EXPECT_FALSE(EnsureDirectory(At("plain/sub").c_str()));
}

TEST_F(FolderHelpersTest, EnsureDirectoryNeverCreatesANetworkServer) {
  const fs::path network = platform::LoaderHome() / "network";
  EXPECT_FALSE(EnsureDirectory("\\\\server\\share\\logs"));
  EXPECT_FALSE(fs::exists(network / "server"));

  // Once the server and share folders exist, the missing levels below them are created as usual.
  fs::create_directories(network / "server/share");
  EXPECT_TRUE(EnsureDirectory("\\\\server\\share\\logs\\today"));
  EXPECT_TRUE(fs::is_directory(network / "server/share/logs/today"));
}

TEST_F(FolderHelpersTest, RemoveDirectoryTreeTakesReadOnlyFilesAndNestedFolders) {
  Touch("victim/a.txt");
  Touch("victim/sub/b.txt");
  Touch("victim/sub/deeper/c.txt");
  MakeReadOnly("victim/a.txt");
  MakeReadOnly("victim/sub/deeper/c.txt");
  MakeReadOnly("victim/sub");
  EXPECT_TRUE(RemoveDirectoryTree(At("victim").c_str()));
  EXPECT_FALSE(fs::exists(At("victim")));
  // The tree is already gone, and that counts as success.
  EXPECT_TRUE(RemoveDirectoryTree(At("victim").c_str()));
}

TEST_F(FolderHelpersTest, RemoveDirectoryTreeLeavesAFileInUseAndStillSucceeds) {
  Touch("busy/held.txt");
  Touch("busy/free.txt");
  // The handle shares reading but not deleting, so held.txt cannot be removed while it is open.
  // The walk still takes free.txt and returns true, so true does not prove that the folder is
  // gone.
  HANDLE held = win::CreateFileA(At("busy/held.txt").c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                 win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(RemoveDirectoryTree(At("busy").c_str()));
  EXPECT_TRUE(fs::exists(At("busy/held.txt")));
  EXPECT_FALSE(fs::exists(At("busy/free.txt")));
  win::CloseHandle(held);
}

TEST_F(FolderHelpersTest, TreeRemovalTakesTheLinkNotItsTarget) {
  Touch("outside/precious.txt");
  Touch("doomed/x.txt");
  // One link to a folder and one to a file. Following either during the removal would reach
  // precious.txt outside the tree.
  ASSERT_EQ(symlink(At("outside").c_str(), At("doomed/link").c_str()), 0);
  ASSERT_EQ(symlink(At("outside/precious.txt").c_str(), At("doomed/filelink").c_str()), 0);
  EXPECT_TRUE(RemoveDirectoryTree(At("doomed").c_str()));
  EXPECT_FALSE(fs::exists(At("doomed")));
  EXPECT_TRUE(fs::exists(At("outside/precious.txt")));

  Touch("doomed2/x.txt");
  ASSERT_EQ(symlink(At("outside").c_str(), At("doomed2/link").c_str()), 0);
  EXPECT_TRUE(DeleteFolderTree(At("doomed2").c_str()));
  EXPECT_FALSE(fs::exists(At("doomed2")));
  EXPECT_TRUE(fs::exists(At("outside/precious.txt")));
}

TEST_F(FolderHelpersTest, DeleteFolderTreeStopsAtTheFirstFailure) {
  Touch("strict/a/ro.txt");
  Touch("strict/b.txt");
  MakeReadOnly("strict/a/ro.txt");
  // A read-only file is no failure here, as it is deleted too.
  EXPECT_TRUE(DeleteFolderTree(At("strict").c_str()));
  EXPECT_FALSE(fs::exists(At("strict")));

  Touch("stuck/a.txt");
  Touch("stuck/z.txt");
  // A share mode of 0 blocks the deletion of a.txt. The check on z.txt depends on a.txt being
  // reached first.
  HANDLE held = win::CreateFileA(At("stuck/a.txt").c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0,
                                 nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFolderTree(At("stuck").c_str()));
  EXPECT_TRUE(fs::exists(At("stuck/z.txt")));  // nothing after the failure was touched
  win::CloseHandle(held);

  EXPECT_FALSE(DeleteFolderTree(At("missing").c_str()));
  EXPECT_FALSE(DeleteFolderTree(nullptr));
  // An empty path is no folder; it never stands for the current folder.
  ASSERT_EQ(chdir(base_.c_str()), 0);
  // After the chdir an empty path taken as the current folder would wipe the base folder, and
  // stuck/a.txt below proves that it did not.
  EXPECT_FALSE(DeleteFolderTree(""));
  EXPECT_FALSE(RemoveDirectoryTree(""));
  EXPECT_FALSE(RemoveDirectoryTree(nullptr));
  EXPECT_FALSE(EnsureDirectory(""));
  EXPECT_TRUE(fs::exists(At("stuck/a.txt")));
  // A name of 250 characters is one that Linux file systems commonly accept, so the folder can be
  // made. With the base path in front, the whole is longer than DeleteFolderTree takes.
  const std::string tooLong = At(std::string(250, 'n'));
  fs::create_directories(tooLong);
  EXPECT_FALSE(DeleteFolderTree(tooLong.c_str()));
  EXPECT_TRUE(fs::exists(tooLong));
}

TEST(IsDotEntry, OnlyDotAndDotDot) {
  EXPECT_TRUE(IsDotEntry("."));
  EXPECT_TRUE(IsDotEntry(".."));
  EXPECT_FALSE(IsDotEntry("..."));
  EXPECT_FALSE(IsDotEntry(".x"));
  EXPECT_FALSE(IsDotEntry(nullptr));
}

}  // namespace
