/*
 * Creates files that the owner alone may read and write, and inspects the result on disk: mode
 * bits, owner, size and extra access entries. The creation mode decides what happens to something
 * already at the path, be it a looser file or a link. A flag adds one administrators' group, whose
 * number comes from the environment variable LOADER_ADMIN_GROUP, so that variable is state shared
 * between the cases.
 */
#include "foundation/files/ProtectedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/FileSecurity.h"
#include "platform/filesystem/PathMapping.h"

namespace {

class ProtectedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = platform::LoaderHomeFolder("protected").string(); }
  // Clears the group again, as the environment outlives a test and a later case may expect none.
  void TearDown() override { unsetenv("LOADER_ADMIN_GROUP"); }
  // Uses lstat so that a link is reported as itself and not as its target. EXPECT is needed here
  // because ASSERT cannot be used in a function that returns a value.
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  std::string folder_;
};

TEST_F(ProtectedFileTest, CreatesAnEmptyOwnerOnlyFile) {
  const std::string path = folder_ + "/key.bin";
  ASSERT_TRUE(CreateProtectedFileA(path.c_str(), win::CREATE_NEW, false));
  const struct stat st = Stat(path);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 0);
  // The mode bits do not tell the whole story, so the list of extra access entries must be empty
  // too.
  EXPECT_TRUE(platform::ReadAccessEntries(path).empty());
  // Closed again: it can be deleted at once.
  EXPECT_TRUE(win::DeleteFileA(path.c_str()));

  EXPECT_FALSE(CreateProtectedFileA((folder_ + "/missing/x").c_str(), win::CREATE_NEW, false));
  EXPECT_FALSE(CreateProtectedFileA(nullptr, win::CREATE_NEW, false));
}

TEST_F(ProtectedFileTest, CreateAlwaysReplacesALooserFile) {
  const std::string path = folder_ + "/old.bin";
  std::ofstream(path) << "old contents";
  // Starts with a file that others can read. CREATE_ALWAYS must bring it to 0600 and drop the old
  // contents, not just reuse it.
  chmod(path.c_str(), 0644);
  const std::u16string wide = platform::NarrowPathToWide(path);
  ASSERT_TRUE(CreateProtectedFile(reinterpret_cast<const WCHAR*>(wide.c_str()), win::CREATE_ALWAYS, false));
  const struct stat st = Stat(path);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // The file exists by now, so CREATE_NEW refuses it while OPEN_ALWAYS takes it.
  EXPECT_FALSE(CreateProtectedFileA(path.c_str(), win::CREATE_NEW, false));
  EXPECT_TRUE(CreateProtectedFileA(path.c_str(), win::OPEN_ALWAYS, false));
}

TEST_F(ProtectedFileTest, NeverWritesThroughALink) {
  const std::string target = folder_ + "/target.txt";
  std::ofstream(target) << "keep";
  const std::string link = folder_ + "/link.txt";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // OPEN_ALWAYS would have to open what the link points to, so it fails. CREATE_ALWAYS puts a
  // regular file in place of the link, and the target keeps its text.
  EXPECT_FALSE(CreateProtectedFileA(link.c_str(), win::OPEN_ALWAYS, false));
  EXPECT_TRUE(CreateProtectedFileA(link.c_str(), win::CREATE_ALWAYS, false));
  EXPECT_FALSE(S_ISLNK(Stat(link).st_mode));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(ProtectedFileTest, AdministratorsFlagAddsTheConfiguredGroup) {
  const std::string plain = folder_ + "/plain.bin";
  ASSERT_TRUE(CreateProtectedFileA(plain.c_str(), win::CREATE_NEW, true));
  EXPECT_TRUE(platform::ReadAccessEntries(plain).empty());  // no group configured: owner only

  // From here on a group is configured by number. It shows up as a single group entry with id
  // 4711, and the file's owner stays the same.
  setenv("LOADER_ADMIN_GROUP", "4711", 1);
  const std::string shared = folder_ + "/shared.bin";
  ASSERT_TRUE(CreateProtectedFileA(shared.c_str(), win::CREATE_NEW, true));
  EXPECT_EQ(Stat(shared).st_uid, geteuid());
  const auto entries = platform::ReadAccessEntries(shared);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, win::FileAccessEntry::Kind::Group);
  EXPECT_EQ(entries[0].id, 4711u);

  const std::string notAsked = folder_ + "/owner.bin";
  // The variable is still set, but the flag is false, so no entry is added.
  ASSERT_TRUE(CreateProtectedFileA(notAsked.c_str(), win::CREATE_NEW, false));
  EXPECT_TRUE(platform::ReadAccessEntries(notAsked).empty());
}

}  // namespace
