/*
 * Checks where the loader keeps its files and how handles share an object. The home follows
 * LOADER_HOME at the time of each call, and folders under it are made on demand for the owner
 * only. Tests that change the variable put it back at their end, since the whole process shares
 * it. The handle tests cover refused values and the reference count behind duplicated handles.
 */
#include "platform/core/LoaderHome.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

TEST(LoaderHome, IsThePrivateFolderTheTestMainChose) {
  const char* testHome = std::getenv("LOADER_TEST_HOME");
  ASSERT_NE(testHome, nullptr);
  EXPECT_EQ(platform::LoaderHome(), std::filesystem::path(testHome));

  auto folder = platform::LoaderHomeFolder("registry/sub");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The low nine bits are compared exactly, so a missing owner permission fails just as an extra
  // group or other permission does.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LoaderHome, FollowsTheEnvironmentVariable) {
  const std::string original = std::getenv("LOADER_HOME");
  // This folder does not exist yet; LoaderHome has to create it as well as name it.
  auto other = std::filesystem::path(original) / "elsewhere";
  setenv("LOADER_HOME", other.c_str(), 1);
  EXPECT_EQ(platform::LoaderHome(), other);
  EXPECT_TRUE(std::filesystem::is_directory(other));
  setenv("LOADER_HOME", original.c_str(), 1);
}

// A folder that exists is not walked again, so one removed between uses,
// or one under a home that moved, must still be made (owner-only).
TEST(LoaderHome, FolderRemovedOrUnderANewHomeIsMadeAgain) {
  namespace fs = std::filesystem;
  const std::string original = std::getenv("LOADER_HOME");
  auto ownerOnlyFolder = [](const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
  };
  const fs::path folder = platform::LoaderHomeFolder("cache/sub");
  EXPECT_TRUE(ownerOnlyFolder(folder));
  // Removes the parent as well as "sub", so both levels have to be made again although the same
  // path was handed out before.
  fs::remove_all(fs::path(original) / "cache");
  EXPECT_EQ(platform::LoaderHomeFolder("cache/sub"), folder);
  EXPECT_TRUE(ownerOnlyFolder(folder));

  const fs::path moved = fs::path(original) / "moved" / "home";
  setenv("LOADER_HOME", moved.c_str(), 1);
  EXPECT_EQ(platform::LoaderHomePath(), moved);
  // LoaderHomePath only names the home; the folder appears with the LoaderHomeFolder call that
  // follows.
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(platform::LoaderHomeFolder("cache/sub"), moved / "cache/sub");
  EXPECT_TRUE(ownerOnlyFolder(moved));
  EXPECT_TRUE(ownerOnlyFolder(moved / "cache/sub"));

  // A file where the folder belongs is an error, not a folder.
  fs::remove_all(moved / "cache");
  // A plain file named "cache" is in the way both as the parent of "cache/sub" and as the
  // requested folder itself.
  FILE* file = std::fopen((moved / "cache").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_THROW(platform::LoaderHomeFolder("cache/sub"), std::runtime_error);
  EXPECT_THROW(platform::LoaderHomeFolder("cache"), std::runtime_error);
  setenv("LOADER_HOME", original.c_str(), 1);
}

TEST(Handle, CloseRejectsNullAndInvalid) {
  win::SetLastError(0);
  EXPECT_FALSE(win::CloseHandle(nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::CloseHandle(win::INVALID_HANDLE_VALUE));
}

// Counts destructions in an int owned by the test, which must outlive the last handle.
class CountedObject : public win::KernelObject {
 public:
  explicit CountedObject(int* destroyed) : destroyed_(destroyed) {}
  ~CountedObject() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(Handle, ObjectLivesUntilTheLastHandleCloses) {
  int destroyed = 0;
  // A new object starts with one reference, held by this handle. Duplicating adds a second, so the
  // first close leaves the count at one and the second destroys the object.
  HANDLE first = new CountedObject(&destroyed);
  HANDLE second = win::DuplicateHandle(first);
  EXPECT_TRUE(win::CloseHandle(first));
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(win::CloseHandle(second));
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
