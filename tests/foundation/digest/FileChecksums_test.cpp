/*
 * Compares the file checksum functions with the buffer versions and with fixed check values, then
 * covers the inputs for which they return 0. The files are created under the directory named by
 * LOADER_HOME, which must be set and writable.
 */
#include "foundation/digest/FileChecksums.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/digest/Crc.h"

namespace {

// Turns each char into one UTF-16 unit, which is right for ASCII paths only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class FileChecksums : public testing::Test {
 protected:
  std::string Path(const char* name) { return std::string(std::getenv("LOADER_HOME")) + "/" + name; }
};

TEST_F(FileChecksums, MatchTheBufferChecksumsAcrossReadBlocks) {
  // Larger than one read block, so the running values must carry over.
  std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const std::string path = Path("data.bin");
  // The stream is a temporary, closed at the end of this statement, so the data is in the file
  // before the checksum functions open it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
  uint32_t size = 0;
  auto length = static_cast<uint32_t>(data.size());
  EXPECT_EQ(fts::FileCrc64(Wide(path).c_str(), size), CalcCrc64(data.data(), length));
  EXPECT_EQ(size, length);
  EXPECT_EQ(fts::FileCrc32(Wide(path).c_str()), ~UpdateCrc32(0xFFFFFFFFu, data.data(), length));
}

TEST_F(FileChecksums, CheckValueOfTheDigits) {
  const std::string path = Path("digits.txt");
  std::ofstream(path, std::ios::binary) << "123456789";
  uint32_t size = 0;
  EXPECT_EQ(fts::FileCrc64(Wide(path).c_str(), size), 11051210869376104954ULL);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(fts::FileCrc32(Wide(path).c_str()), 0xCBF43926u);
}

TEST_F(FileChecksums, NothingToSumGivesZero) {
  const std::string empty = Path("empty.bin");
  std::ofstream(empty, std::ios::binary).flush();
  // Starts at 5 so that the 0 below must have been written by the call.
  uint32_t size = 5;
  EXPECT_EQ(fts::FileCrc64(Wide(empty).c_str(), size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fts::FileCrc32(Wide(empty).c_str()), 0u);

  size = 5;
  EXPECT_EQ(fts::FileCrc64(Wide(std::getenv("LOADER_HOME")).c_str(), size), 0u);  // a folder
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fts::FileCrc64(Wide(Path("missing")).c_str(), size), 0u);
  EXPECT_EQ(fts::FileCrc64(nullptr, size), 0u);
  EXPECT_EQ(fts::FileCrc32(u""), 0u);
}

TEST_F(FileChecksums, RefusesFilesFromTheSizeLimitOnButReportsTheSize) {
  const std::string path = Path("sparse.bin");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 2050949000), 0);  // sparse: nothing is written
  close(fd);
  uint32_t size = 0;
  EXPECT_EQ(fts::FileCrc64(Wide(path).c_str(), size), 0u);
  // The reported size lets a caller tell this 0 from the 0 of an empty file.
  EXPECT_EQ(size, 2050949000u);
  EXPECT_EQ(fts::FileCrc32(Wide(path).c_str()), 0u);
}

}  // namespace
