/*
 * Checks the archive attribute as the Win32-style calls show it: set on a new regular file,
 * cleared and set again on request, and absent on folders. The tests work in the folder named by
 * LOADER_HOME, which must be set, because a string cannot be built from a null pointer.
 */
#include "platform/filesystem/ArchiveAttribute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"

namespace {

TEST(ArchiveAttribute, RegularFilesAreArchivedUntilTheBitIsCleared) {
  const std::string folder = std::getenv("LOADER_HOME");
  const std::string path = folder + "/plain.txt";
  std::ofstream(path) << "x";

  DWORD attributes = win::GetFileAttributesA(path.c_str());
  EXPECT_TRUE(attributes & win::FILE_ATTRIBUTE_ARCHIVE);

  // NORMAL stands for no other attribute, so setting it clears the archive bit.
  ASSERT_TRUE(win::SetFileAttributesA(path.c_str(), win::FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(win::GetFileAttributesA(path.c_str()) & win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(platform::HasArchiveAttribute(path));

  // A directory search fills in attributes too, and must agree with the direct query.
  win::WIN32_FIND_DATAA found{};
  HANDLE find = win::FindFirstFileA((folder + "/plain.txt").c_str(), &found);
  ASSERT_NE(find, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(found.dwFileAttributes & win::FILE_ATTRIBUTE_ARCHIVE);
  win::FindClose(find);

  ASSERT_TRUE(win::SetFileAttributesA(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(win::GetFileAttributesA(path.c_str()) & win::FILE_ATTRIBUTE_ARCHIVE);
}

TEST(ArchiveAttribute, FoldersNeverCarryIt) {
  const std::string folder = std::getenv("LOADER_HOME");
  EXPECT_FALSE(win::GetFileAttributesA(folder.c_str()) & win::FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace
