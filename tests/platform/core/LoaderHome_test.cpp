#include "platform/core/LoaderHome.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace {

TEST(LoaderHome, IsThePrivateFolderTheTestMainChose) {
  const char* testHome = std::getenv("LOADER_TEST_HOME");
  ASSERT_NE(testHome, nullptr);
  EXPECT_EQ(platform::LoaderHome(), std::filesystem::path(testHome));

  auto folder = platform::LoaderHomeFolder("registry/sub");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LoaderHome, FollowsTheEnvironmentVariable) {
  const std::string original = std::getenv("LOADER_HOME");
  auto other = std::filesystem::path(original) / "elsewhere";
  setenv("LOADER_HOME", other.c_str(), 1);
  EXPECT_EQ(platform::LoaderHome(), other);
  EXPECT_TRUE(std::filesystem::is_directory(other));
  setenv("LOADER_HOME", original.c_str(), 1);
}

TEST(Handle, CloseRejectsNullAndInvalid) {
  win::SetLastError(0);
  EXPECT_FALSE(win::CloseHandle(nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::CloseHandle(win::INVALID_HANDLE_VALUE));
}

class CountedObject : public win::KernelObject {
 public:
  explicit CountedObject(int* destroyed) : destroyed_(destroyed) {}
  ~CountedObject() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(Handle, ObjectLivesUntilTheLastHandleCloses) {
  int destroyed = 0;
  HANDLE first = new CountedObject(&destroyed);
  HANDLE second = win::DuplicateHandle(first);
  EXPECT_TRUE(win::CloseHandle(first));
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(win::CloseHandle(second));
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
