/*
 * Checks the byte layout and the error codes of the container that FileImageEncryption writes from
 * its dump and key buffers. The tests fill the buffers by appending, write them to a temporary
 * file through Written and compare offsets in the bytes read back. The container is a FORM header
 * with a big-endian size, the type REDF, then an EDMP and an EKEY chunk, each padded to an even
 * length.
 */
#include "cfp/images/FileImageEncryption.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace QOR_CFP;

namespace {

// The container as written to a temporary file.
std::vector<uint8_t> Written(const FileImageEncryption& image) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(image.WriteEncryptedContainer(file), 0);
  // The writer leaves the file position at the end of the container, so ftell gives its size; this
  // must be read before the rewind.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

uint32_t BigEndianAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
         (uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

TEST(FileImageEncryptionTest, EmptyBuffersGiveTheBareContainer) {
  FileImageEncryption image;
  auto bytes = Written(image);
  // The size 20 leaves out its own 8-byte header and counts the type (4) and two empty chunk
  // headers (8 each), so the file has 28 bytes.
  const uint8_t expected[28] = {'F', 'O', 'R', 'M', 0, 0, 0, 20, 'R', 'E', 'D', 'F', 'E', 'D',
                                'M', 'P', 0,   0,   0,   0, 'E', 'K', 'E', 'Y', 0, 0, 0, 0};
  EXPECT_EQ(bytes, std::vector<uint8_t>(expected, expected + 28));
}

TEST(FileImageEncryptionTest, OddChunksArePadded) {
  FileImageEncryption image;
  ASSERT_EQ(image.AppendDump("12", 2), 0);
  ASSERT_EQ(image.AppendDump("345", 3), 0);
  std::vector<uint8_t> key(256);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(image.AppendKey(key.data(), 256), 0);
  auto bytes = Written(image);
  // 8 for the header, 4 for the type, 8 + 5 + 1 for the padded dump and 8 + 256 for the key make
  // 290.
  ASSERT_EQ(bytes.size(), 290u);
  EXPECT_EQ(BigEndianAt(bytes, 4), 282u);
  // A chunk's size leaves out its pad byte (5, not 6), while the outer size counts it: 282 = 290 -
  // 8.
  EXPECT_EQ(BigEndianAt(bytes, 16), 5u);
  EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 25), "12345");
  EXPECT_EQ(bytes[25], 0);
  EXPECT_EQ(std::string(bytes.begin() + 26, bytes.begin() + 30), "EKEY");
  EXPECT_EQ(BigEndianAt(bytes, 30), 256u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 34, bytes.end()), key);

  FileImageEncryption small;
  ASSERT_EQ(small.AppendDump("abcd", 4), 0);
  ASSERT_EQ(small.AppendKey("xyz", 3), 0);
  auto smallBytes = Written(small);
  ASSERT_EQ(smallBytes.size(), 8u + 20 + 4 + 3 + 1);
  EXPECT_EQ(BigEndianAt(smallBytes, 4), 28u);
  EXPECT_EQ(smallBytes[24], 'E');  // no pad after an even dump
  // The explicit length 4 keeps the trailing zero, which is the pad after the three key bytes.
  EXPECT_EQ(std::string(smallBytes.end() - 4, smallBytes.end()), std::string("xyz\0", 4));
}

TEST(FileImageEncryptionTest, NullFileAndFailedWrites) {
  FileImageEncryption image;
  ASSERT_EQ(image.AppendDump("data", 4), 0);
  EXPECT_EQ(image.WriteEncryptedContainer(nullptr), 4);
  EXPECT_EQ(WriteContainerChunk(nullptr, image.DumpBuffer(), "EDMP"), 4);
  // Writes to /dev/full fail for lack of space, but a container this small first lands in the
  // stdio buffer. A result of 20 therefore needs a flush before the function returns.
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(image.WriteEncryptedContainer(full), 20);
  std::fclose(full);
  // Unbuffered, the chunk write itself fails.
  full = std::fopen("/dev/full", "wb");
  // Must come before any output on the stream.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(WriteContainerChunk(full, image.DumpBuffer(), "EDMP"), 20);
  std::fclose(full);
}

}  // namespace
