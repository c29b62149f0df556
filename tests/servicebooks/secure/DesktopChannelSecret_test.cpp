/*
 * Checks that GetDesktopChannelSecret creates a 32-byte secret file under LOADER_HOME, hands the
 * same bytes to later and concurrent callers, and turns down a file of the wrong length, mode or
 * type without altering it. The fixture points LOADER_HOME at a fresh temporary directory, so a
 * test starts with no secret and the first successful call has to make one. The tests then compare
 * the returned bytes with the file on disk.
 */
#include "servicebooks/secure/DesktopChannelSecret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own LOADER_HOME.
class DesktopChannelSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("LOADER_HOME");
    if (old) saved_ = old;
    // Kept apart from saved_ so that a variable set to empty text is restored as empty, not unset.
    hadHome_ = old != nullptr;
    std::string pattern = (fs::temp_directory_path() / "secret-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("LOADER_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_)
      setenv("LOADER_HOME", saved_.c_str(), 1);
    else
      unsetenv("LOADER_HOME");
    fs::remove_all(home_);
  }
  fs::path File() const { return home_ / "secrets" / "desktop-channel"; }
  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned Mode(const fs::path& path) {
    // lstat reports on a symbolic link itself, where stat would follow it to the target.
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  fs::path home_;
  std::string saved_;
  bool hadHome_ = false;
};

TEST_F(DesktopChannelSecretTest, MadeOnceAndReadAgain) {
  // With an empty umask no permission bits are masked off, so the 0600 and 0700 below must come
  // from the modes the code itself asks for.
  const mode_t old = umask(0);
  uint8_t first[32] = {}, second[32] = {};
  ASSERT_TRUE(GetDesktopChannelSecret(first));
  umask(old);
  EXPECT_EQ(Mode(File()), 0600u);
  EXPECT_EQ(Mode(File().parent_path()), 0700u);
  EXPECT_EQ(Contents(File()), std::string(reinterpret_cast<char*>(first), 32));
  ASSERT_TRUE(GetDesktopChannelSecret(second));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 32), std::string(reinterpret_cast<char*>(second), 32));
  EXPECT_EQ(fs::directory_iterator(File().parent_path())->path(), File());  // no temporary left
}

TEST_F(DesktopChannelSecretTest, TwoProcessesStartingAtOnceShareOneSecret) {
  int go[2], results[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The read below returns at end of file, which comes only once every copy of the write end
      // is closed, including the one inherited here.
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);
      uint8_t secret[32];
      const bool got = GetDesktopChannelSecret(secret);
      _exit(got && write(results[1], secret, 32) == 32 ? 0 : 1);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(results[1]);
  uint8_t both[64];
  // Both children have exited, so their two 32-byte writes already sit in the pipe and one read
  // can take all 64 bytes.
  ASSERT_EQ(read(results[0], both, 64), 64);
  close(results[0]);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(both), 32), std::string(reinterpret_cast<char*>(both + 32), 32));
  EXPECT_EQ(Contents(File()), std::string(reinterpret_cast<char*>(both), 32));
}

TEST_F(DesktopChannelSecretTest, AFileThatIsNotPrivateIsRefusedAndKept) {
  const fs::path target = home_ / "elsewhere";
  std::ofstream(target) << std::string(32, 'z');
  struct Case {
    const char* name;
    std::string bytes;
    unsigned mode;
    bool link;
  };
  const Case cases[] = {
      {"31 bytes", std::string(31, 'a'), 0600, false},
      {"readable by others", std::string(32, 'b'), 0644, false},
      {"symbolic link", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(File().parent_path());
    // Clears the previous case's file; on a link this removes the link and leaves its target.
    fs::remove(File());
    if (c.link) {
      fs::create_symlink(target, File());
    } else {
      std::ofstream(File(), std::ios::binary) << c.bytes;
      // Set explicitly because the mode at creation depends on the umask.
      fs::permissions(File(), static_cast<fs::perms>(c.mode));
    }
    uint8_t secret[32];
    EXPECT_FALSE(GetDesktopChannelSecret(secret));
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(File()));
      EXPECT_EQ(Contents(target), std::string(32, 'z'));
    } else {
      EXPECT_EQ(Contents(File()), c.bytes);
      EXPECT_EQ(Mode(File()), c.mode);
    }
  }
}

}  // namespace
