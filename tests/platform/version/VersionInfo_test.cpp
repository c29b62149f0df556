/*
 * Checks version blocks read from program files: a block is fetched whole, then queried by path
 * for the fixed numbers, the translation or a named string. The tests keep the block alive while
 * they read what a query returned. They also cover files that give no block and a block cut short.
 */
#include "platform/version/VersionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace win;

std::vector<uint8_t> Block(const char* path) {
  // Starts nonzero, so the check below proves that the size call overwrites it with 0.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  // A size of zero leaves the block empty, so callers check that before they query it.
  if (size) {
    EXPECT_TRUE(GetFileVersionInfoA(path, handle, size, block.data()));
  }
  return block;
}

TEST(VersionInfoTest, ReadsTheNoteOfAFixtureBinary) {
  std::vector<uint8_t> block = Block(VERSION_FIXTURE_WITH_NOTE);
  ASSERT_FALSE(block.empty());
  void* data = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &data, &length));
  // The fixed part is 13 fields of 4 bytes each.
  ASSERT_EQ(length, 52u);
  VS_FIXEDFILEINFO info;
  // Copied out, so it doesn't matter how the returned pointer is aligned.
  std::memcpy(&info, data, sizeof info);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info.dwFileVersionMS, 0x00020003u);
  // Each word packs two 16-bit parts, here 40000 and 5. The unsigned suffix matters, as 40000 <<
  // 16 doesn't fit a signed int.
  EXPECT_EQ(info.dwFileVersionLS, (40000u << 16) | 5u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00070001u);
  EXPECT_EQ(info.dwProductVersionLS, 0u);
  EXPECT_EQ(info.dwFileFlags & VS_FF_DEBUG, VS_FF_DEBUG);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &data, &length));
  // One pair of language and code page, 16 bits each.
  EXPECT_EQ(length, 4u);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileDescription", &data, &length));
  EXPECT_STREQ(static_cast<char*>(data), "Fixture with a version note");
  // sizeof counts the terminator, and so does the returned length.
  EXPECT_EQ(length, sizeof "Fixture with a version note");
  // The key is in lower case this time, so names must match without regard to case.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &data, &length));
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(data)), u"2.3.40000.5");
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\Missing", &data, &length));

  // Backslash paths are accepted; the wide form finds the same block.
  std::string path = VERSION_FIXTURE_WITH_NOTE;
  std::u16string wide(path.begin(), path.end());
  DWORD handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(wide.c_str(), &handle), block.size());
}

TEST(VersionInfoTest, FilesWithoutNoteOrMissingGiveZero) {
  DWORD handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeA(VERSION_FIXTURE_PLAIN, &handle), 0u);
  // Both failures give size zero, so only the last error tells a file without a note from a
  // missing one.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeA("/nonexistent/file", &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  std::string text = std::string(std::getenv("LOADER_HOME")) + "/not-elf.bin";
  // Right magic bytes but no valid header after them. The literal is split because the E would
  // otherwise be read as part of the hex escape. The temporary stream closes at the end of the
  // statement, so the text is on disk before the next call.
  std::ofstream(text) << "\x7f" "ELF but not really";
  EXPECT_EQ(GetFileVersionInfoSizeA(text.c_str(), &handle), 0u);
}

TEST(VersionInfoTest, ACutBlockKeepsQueriesInside) {
  std::vector<uint8_t> block = Block(VERSION_FIXTURE_WITH_NOTE);
  ASSERT_GT(block.size(), 100u);
  std::vector<uint8_t> cut(100);
  // 100 bytes still hold the fixed part but not the strings, so the second query must fail instead
  // of reading past the end.
  ASSERT_TRUE(GetFileVersionInfoA(VERSION_FIXTURE_WITH_NOTE, 0, 100, cut.data()));
  void* data = nullptr;
  UINT length = 0;
  EXPECT_TRUE(VerQueryValueA(cut.data(), "\\", &data, &length));
  EXPECT_FALSE(VerQueryValueA(cut.data(), "\\StringFileInfo\\040904B0\\ProductVersion", &data, &length));
}

}  // namespace
