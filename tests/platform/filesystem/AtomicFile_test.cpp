/*
 * Checks that a file is replaced as a whole or not at all. New content goes to a second file in
 * the same folder and takes the target's name on commit; a writer destroyed before that leaves the
 * old content and no stray file. Links are replaced themselves, while a device is written in
 * place.
 */
#include "platform/filesystem/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int FileCount(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileWriterTest, ReplacesOnlyOnCommit) {
  // The process id keeps runs that happen at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("atomic_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "file";
  std::ofstream(target) << "old";
  {
    platform::AtomicFileWriter writer(target.string());
    ASSERT_NE(writer.file(), nullptr);
    std::fputs("new", writer.file());
    EXPECT_EQ(Read(target), "old");
    // The two files are the target and the writer's uncommitted one.
    EXPECT_EQ(FileCount(dir), 2);
  }  // abandoned
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(FileCount(dir), 1);

  ASSERT_TRUE(platform::WriteFileAtomically(target.string(), "new", 3));
  EXPECT_EQ(Read(target), "new");
  // The replaced file ends up readable and writable by its owner alone, whatever the old file
  // allowed.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(FileCount(dir), 1);

  EXPECT_FALSE(platform::WriteFileAtomically((dir / "missing" / "file").string(), "x", 1));
  // A device is written in place.
  EXPECT_TRUE(platform::WriteFileAtomically("/dev/null", "x", 1));
  fs::remove_all(dir);
}

// A link at the name is replaced, never written through, whether it points
// at a regular file or at a pipe (which would have been written in place).
TEST(AtomicFileWriterTest, ReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path dir = fs::temp_directory_path() / ("atomic_link_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path other = dir / "other";
  std::ofstream(other) << "other";
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& pointee : {other, pipe}) {
    const fs::path link = dir / "link";
    // The first round leaves a regular file at this name, and create_symlink fails on a name that
    // exists.
    fs::remove(link);
    fs::create_symlink(pointee, link);
    ASSERT_TRUE(platform::WriteFileAtomically(link.string(), "new", 3)) << pointee;
    EXPECT_FALSE(fs::is_symlink(link)) << pointee;
    EXPECT_EQ(Read(link), "new");
  }
  EXPECT_EQ(Read(other), "other");
  // The pipe must still be a pipe: only the link to it was replaced.
  EXPECT_TRUE(fs::is_fifo(pipe));
  fs::remove_all(dir);
}

}  // namespace
