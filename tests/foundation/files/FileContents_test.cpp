/*
 * Writes files from narrow and wide strings, reads them back and compares the bytes. Reading adds
 * to the caller's string and reports failure by its return value, so the cases check both what is
 * added and what is left alone. ReadRaw goes through a standard stream, which lets the wide text
 * case see the stored bytes without relying on the reader under test.
 */
#include "foundation/files/FileContents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/PathMapping.h"

namespace {

std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileContents, WritesAppendsAndReadsWholeFiles) {
  const std::string path = platform::LoaderHomeFolder("contents").string() + "/data.bin";
  // The explicit length keeps the zero byte, at which a plain C string would end.
  std::string binary("a\0b\xff", 4);
  binary += std::string(10000, 'z');
  ASSERT_TRUE(WriteFileFromString(path.c_str(), binary, false));
  ASSERT_TRUE(WriteFileFromString(path.c_str(), "tail", true));
  std::string read = "prefix:";
  ASSERT_TRUE(ReadFileToString(path.c_str(), &read));
  EXPECT_EQ(read, "prefix:" + binary + "tail");

  ASSERT_TRUE(WriteFileFromString(path.c_str(), "short", false));
  read.clear();
  ASSERT_TRUE(ReadFileToString(path.c_str(), &read));
  EXPECT_EQ(read, "short");

  ASSERT_TRUE(WriteFileFromString(path.c_str(), "", false));
  read = "kept";
  // An empty file is read with success and adds nothing, so the old text stays.
  EXPECT_TRUE(ReadFileToString(path.c_str(), &read));
  EXPECT_EQ(read, "kept");
}

TEST(FileContents, FilesAroundTheReadingBlockAreReadWhole) {
  const std::string path = platform::LoaderHomeFolder("contents").string() + "/sizes.bin";
  // The sizes lie just below, on and above multiples of 4096. The letters repeat after 23 bytes,
  // and 4096 leaves 2 when divided by 23, so a lost or doubled block would shift the pattern and
  // show.
  for (size_t size : {1u, 4095u, 4096u, 4097u, 8192u, 70000u}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    ASSERT_TRUE(WriteFileFromString(path.c_str(), bytes, false));
    std::string read;
    ASSERT_TRUE(ReadFileToString(path.c_str(), &read)) << size;
    EXPECT_EQ(read, bytes) << size;
  }
}

TEST(FileContents, BadPathsAndFailedWritesGiveFalse) {
  std::string read;
  const std::string folder = platform::LoaderHomeFolder("contents").string();
  EXPECT_FALSE(ReadFileToString(nullptr, &read));
  EXPECT_FALSE(ReadFileToString("", &read));
  EXPECT_FALSE(ReadFileToString((folder + "/missing").c_str(), &read));
  // Linux lets a folder be opened for reading but fails the read itself, so this differs from the
  // missing file.
  EXPECT_FALSE(ReadFileToString(folder.c_str(), &read));
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(WriteFileFromString((folder + "/no/such/dir/x").c_str(), "x", false));
  EXPECT_FALSE(WriteFileFromString(nullptr, "x", false));
  // Every byte not written is a failure, not a success.
  EXPECT_FALSE(WriteFileFromString("/dev/full", "x", false));
}

TEST(FileContents, WideTextIsLittleEndianUtf16WithoutMark) {
  const std::string path = platform::LoaderHomeFolder("contents").string() + "/wide.txt";
  const std::u16string widePath = platform::NarrowPathToWide(path);
  ASSERT_TRUE(WriteFileFromWString(reinterpret_cast<const WCHAR*>(widePath.c_str()), u"A\u20ac", false));
  EXPECT_EQ(ReadRaw(path), std::string("A\0\xac\x20", 4));
  ASSERT_TRUE(WriteFileFromWString(reinterpret_cast<const WCHAR*>(widePath.c_str()), u"B", true));
  // The literal is split because B is a hex digit and would otherwise be read as part of the \x20
  // escape.
  EXPECT_EQ(ReadRaw(path), std::string("A\0\xac\x20" "B\0", 6));

  bool readOk = false;
  EXPECT_TRUE(IsUnicodeTextFile(path.c_str(), &readOk));
  EXPECT_TRUE(readOk);
  const std::string narrow = platform::LoaderHomeFolder("contents").string() + "/narrow.txt";
  ASSERT_TRUE(WriteFileFromString(narrow.c_str(), "just some narrow text", false));
  // The return value is false both for narrow text and for a missing file, and readOk tells the
  // two apart.
  EXPECT_FALSE(IsUnicodeTextFile(narrow.c_str(), &readOk));
  EXPECT_TRUE(readOk);
  EXPECT_FALSE(IsUnicodeTextFile((narrow + ".missing").c_str(), &readOk));
  EXPECT_FALSE(readOk);
}

}  // namespace
