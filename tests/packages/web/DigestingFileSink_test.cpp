#include "packages/web/DigestingFileSink.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DigestingSink : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(std::getenv("LOADER_HOME")) / "sink";
    fs::create_directories(folder);
    target = folder / "module.cod";
    std::ofstream(target, std::ios::binary) << "old";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder;
  fs::path target;
};

TEST_F(DigestingSink, HashesAndWritesEveryByteAndReplacesTheTargetOnlyOnCommit) {
  // Pieces of many sizes, across the sink's blocks, more than its blocks hold.
  std::string bytes;
  for (size_t i = 0; bytes.size() < (9u << 20); ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
  const size_t pieces[] = {1, 4095, (1u << 20) + 3, 16384, 7, (2u << 20) - 1};
  DigestingFileSink sink(target.string());
  ASSERT_TRUE(sink.Begin());
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    size_t count = std::min(pieces[i % std::size(pieces)], bytes.size() - at);
    ASSERT_TRUE(sink.Append(bytes.data() + at, count));
    at += count;
  }
  uint8_t digest[64];
  ASSERT_TRUE(sink.Finish(digest));
  unsigned char expected[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), expected);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 64), std::string(reinterpret_cast<char*>(expected), 64));
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Names().size(), 2u) << "the temporary file beside the target";
  ASSERT_TRUE(sink.Commit());
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_EQ(Names(), std::vector<std::string>{"module.cod"});
  struct stat info{};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DigestingSink, AnAbandonedOrUnfinishedDownloadLeavesTheTargetAsItWas) {
  {
    DigestingFileSink sink(target.string());
    ASSERT_TRUE(sink.Begin());
    ASSERT_TRUE(sink.Append("new bytes", 9));
    sink.Abandon();
  }
  {
    DigestingFileSink sink(target.string());
    ASSERT_TRUE(sink.Begin());
    ASSERT_TRUE(sink.Append(std::string(3u << 20, 'x').data(), 3u << 20));
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"module.cod"});

  // An empty download has the digest of no bytes.
  DigestingFileSink empty(target.string());
  ASSERT_TRUE(empty.Begin());
  uint8_t digest[64];
  ASSERT_TRUE(empty.Finish(digest));
  unsigned char expected[SHA512_DIGEST_LENGTH];
  SHA512(nullptr, 0, expected);
  EXPECT_EQ(0, std::memcmp(digest, expected, 64));
}

TEST_F(DigestingSink, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  const fs::path elsewhere = folder / "elsewhere";
  std::ofstream(elsewhere, std::ios::binary) << "keep";
  fs::remove(target);
  fs::create_symlink(elsewhere, target);
  DigestingFileSink sink(target.string());
  ASSERT_TRUE(sink.Begin());
  ASSERT_TRUE(sink.Append("module", 6));
  uint8_t digest[64];
  ASSERT_TRUE(sink.Finish(digest));
  ASSERT_TRUE(sink.Commit());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "module");
  EXPECT_EQ(ReadFile(elsewhere), "keep");
}

TEST_F(DigestingSink, AFolderThatCannotTakeTheFileRefusesTheStart) {
  DigestingFileSink sink((folder / "missing" / "module.cod").string());
  EXPECT_FALSE(sink.Begin());
  EXPECT_FALSE(sink.Append("x", 1));
  uint8_t digest[64];
  EXPECT_FALSE(sink.Finish(digest));
  EXPECT_FALSE(sink.Commit());
}

}  // namespace
