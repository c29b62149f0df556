/*
 * Writes keys to an ini file through the profile functions and compares the resulting bytes, not
 * just the values read back, because line ends, comments and other sections have to survive. The
 * fixture gives each test the same path and two ways to look at it: the raw contents, and a lookup
 * through the read function. Refused writes are checked to leave what was there unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile/Profile.h"

namespace {

using namespace win;

class ProfileWriteTest : public ::testing::Test {
 protected:
  // Sets the path without creating a file; tests that need earlier contents write them first.
  void SetUp() override { path_ = std::string(std::getenv("LOADER_HOME")) + "/cache.info"; }
  std::string Contents() const {
    // Binary mode keeps carriage returns visible to the comparison. A missing file reads as empty.
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string Read(const char* section, const char* key) const {
    char buffer[261] = {};
    // The default can't be confused with an empty value, so a deleted key is told from an empty
    // one.
    GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof buffer, path_.c_str());
    return buffer;
  }
  std::string path_;
};

TEST_F(ProfileWriteTest, CreatesAnOwnerOnlyFileThatReadsBack) {
  ASSERT_TRUE(WritePrivateProfileStringA("Source", "path", "\\\\server\\share", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Source", "subpath", "A\\", path_.c_str()));
  // A new file gets CRLF line ends, and the second write adds to the section the first one made.
  EXPECT_EQ(Contents(), "[Source]\r\npath=\\\\server\\share\r\nsubpath=A\\\r\n");
  EXPECT_EQ(Read("source", "SUBPATH"), "A\\");
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ProfileWriteTest, ReplacesKeysWithoutRegardToCaseAndKeepsOtherLines) {
  // This file has bare line feeds, and the rewritten and added lines must follow that.
  std::ofstream(path_) << "; kept\n[Other]\nx=1\n[SOURCE]\nPATH = old\n\n[Last]\ny=2\n";
  ASSERT_TRUE(WritePrivateProfileStringA("source", "path", "new", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Source", "subpath", "b", path_.c_str()));
  // The matched line is replaced whole, in the caller's spelling and without the blanks around the
  // equals sign, while the header keeps its own. The new key goes after the section's last key,
  // ahead of the blank line.
  EXPECT_EQ(Contents(), "; kept\n[Other]\nx=1\n[SOURCE]\npath=new\nsubpath=b\n\n[Last]\ny=2\n");
  // A null value removes the key. Further down a null key removes the section, its header
  // included.
  ASSERT_TRUE(WritePrivateProfileStringA("Source", "subpath", nullptr, path_.c_str()));
  EXPECT_EQ(Read("Source", "subpath"), "<none>");
  ASSERT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, path_.c_str()));
  EXPECT_EQ(Contents(), "; kept\n[SOURCE]\npath=new\n\n[Last]\ny=2\n");
  EXPECT_EQ(Read("Last", "y"), "2");
}

TEST_F(ProfileWriteTest, RefusesTextsThatWouldBreakTheFileAndChangesNothing) {
  ASSERT_TRUE(WritePrivateProfileStringA("Source", "path", "p", path_.c_str()));
  const std::string before = Contents();
  struct Case {
    // Each text would be read back as something else: a line break in the value adds a second key,
    // a bracket ends the header early, and an equals sign moves the split between key and value.
    const char *section, *key, *value;
  } cases[] = {{"Source", "path", "a\nsubpath=evil"}, {"Source]", "k", "v"}, {"Source", "a=b", "v"},
               {"Sec\rtion", "k", "v"},            {"", "k", "v"},         {nullptr, "k", "v"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(Contents(), before);
}

TEST_F(ProfileWriteTest, KeepsAUtf16File) {
  // The length is given because these are raw bytes: FF FE marks little-endian UTF-16. The loop
  // below then puts each character's low byte first and a zero byte after it.
  std::string bytes("\xFF\xFE", 2);
  for (char c : std::string("[S]\r\nk=v\r\n")) bytes += std::string{c, '\0'};
  std::ofstream(path_, std::ios::binary) << bytes;
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "w", path_.c_str()));
  const std::string contents = Contents();
  ASSERT_GE(contents.size(), 2u);
  EXPECT_EQ(contents.substr(0, 2), std::string("\xFF\xFE", 2));
  // The new value reads back, so it was stored in the encoding the mark announces.
  EXPECT_EQ(Read("S", "k"), "w");
}

TEST_F(ProfileWriteTest, AFolderInTheWayFailsAndIsLeftAlone) {
  // The folder takes the very path the file would have, so a write can't succeed there without
  // removing it.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", path_.c_str()));
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace
