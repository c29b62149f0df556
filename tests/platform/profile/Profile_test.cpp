/*
 * Reads an ini file through the string and integer profile functions and checks both the text and
 * the returned count, whose meaning changes with the kind of request. The fixture writes a fresh
 * file before each of its tests, with the awkward cases built in: padding, quotes, an empty value,
 * mixed line ends and one key name in two sections. A separate test writes its own UTF-16 file and
 * reads it through the wide function.
 */
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace win;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::getenv("LOADER_HOME");
    path_ = home_ + "/Loader.ini";
    std::ofstream(path_) << "; settings\n"
                            "[Loader]\n"
                            "CacheDirectory = /tmp/cache  \n"
                            "Quoted=\"  spaced  \"\n"
                            "Number= -42x\n"
                            "Empty=\n"
                            "[Other]\r\n"
                            "cachedirectory=other\r\n";
  }
  std::string home_, path_;
};

TEST_F(ProfileTest, ReadsValuesWithoutRegardToCase) {
  char buffer[64];
  // The count leaves out the terminator. The blanks after the value are dropped, so "/tmp/cache"
  // gives 10.
  EXPECT_EQ(GetPrivateProfileStringA("loader", "CACHEDIRECTORY", "def", buffer, sizeof buffer,
                                     path_.c_str()),
            10u);
  EXPECT_STREQ(buffer, "/tmp/cache");
  // The quotes go, but the blanks they enclose stay.
  GetPrivateProfileStringA("Loader", "Quoted", "", buffer, sizeof buffer, path_.c_str());
  EXPECT_STREQ(buffer, "  spaced  ");
  // The search stays within the named section, and the carriage return isn't part of the value.
  GetPrivateProfileStringA("Other", "CacheDirectory", "", buffer, sizeof buffer, path_.c_str());
  EXPECT_STREQ(buffer, "other");
  // A key that is present with no value gives an empty string, not the default.
  EXPECT_EQ(GetPrivateProfileStringA("Loader", "Empty", "def", buffer, sizeof buffer, path_.c_str()), 0u);
  EXPECT_STREQ(buffer, "");

  char16_t wide[64];
  // Widening byte by byte is right as long as the path is plain ASCII.
  std::u16string widePath(path_.begin(), path_.end());
  EXPECT_EQ(GetPrivateProfileStringW(u"Loader", u"CacheDirectory", u"", wide, 64, widePath.c_str()), 10u);
  EXPECT_EQ(std::u16string(wide), u"/tmp/cache");
}

TEST_F(ProfileTest, DefaultsCutsAndLists) {
  char buffer[64];
  // Trailing blanks are cut from the default too: six characters go in, four come out.
  EXPECT_EQ(GetPrivateProfileStringA("Loader", "Missing", "dflt  ", buffer, sizeof buffer, path_.c_str()), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(GetPrivateProfileStringA("Loader", "X", "fallback", buffer, sizeof buffer,
                                     (home_ + "/missing.ini").c_str()),
            8u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  char small[5];
  // A value that is too long is cut to the buffer size less the terminator, 5 - 1 = 4, and that is
  // the count returned.
  EXPECT_EQ(GetPrivateProfileStringA("Loader", "CacheDirectory", "", small, sizeof small, path_.c_str()), 4u);
  EXPECT_STREQ(small, "/tmp");

  // A null section lists the section names, each ended by a NUL and the list by one more. "Loader"
  // takes 7 and "Other" 6, so 13; the closing NUL isn't counted.
  ASSERT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, path_.c_str()), 13u);
  EXPECT_EQ(std::string(buffer, 14), std::string("Loader\0Other\0\0", 14));
  ASSERT_EQ(GetPrivateProfileStringA("Other", nullptr, "", buffer, sizeof buffer, path_.c_str()), 15u);
  EXPECT_EQ(std::string(buffer, 16), std::string("cachedirectory\0\0", 16));
  // A list that is cut still ends in two NULs, so it returns the size less two: 5 - 2 = 3.
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", small, sizeof small, path_.c_str()), 3u);
  EXPECT_EQ(std::string(small, 5), std::string("Loa\0\0", 5));
}

TEST_F(ProfileTest, FileNamesWithBackslashesAndOtherCase) {
  char buffer[64];
  // The backslash has to act as a folder separator, and the upper-case name has to find
  // Loader.ini.
  std::string odd = home_ + "\\LOADER.INI";
  GetPrivateProfileStringA("Loader", "CacheDirectory", "", buffer, sizeof buffer, odd.c_str());
  EXPECT_STREQ(buffer, "/tmp/cache");
}

TEST_F(ProfileTest, ReadsIntegers) {
  // Reading stops at the first character that isn't a digit, so "-42x" gives -42. The function
  // returns an unsigned number, hence the cast.
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Loader", "Number", 5, path_.c_str())), -42);
  // A value without digits counts as 0; the default is for a key or file that is missing.
  EXPECT_EQ(GetPrivateProfileIntA("Loader", "Quoted", 5, path_.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileIntA("Loader", "Missing", 5, path_.c_str()), 5u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Loader", u"Missing", 6, u"/nowhere.ini"), 6u);
}

TEST(ProfileEncodingTest, ReadsUtf16WithBom) {
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/wide.ini";
  std::u16string text = u"\uFEFF[S]\r\nKey=\u00E9t\u00E9\r\n";
  // The characters are written as they lie in memory, two bytes each, starting with the byte order
  // mark.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(text.data()),
                                              static_cast<std::streamsize>(text.size() * 2));
  char16_t wide[16];
  std::u16string widePath(path.begin(), path.end());
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"Key", u"", wide, 16, widePath.c_str()), 3u);
  EXPECT_EQ(std::u16string(wide), u"\u00E9t\u00E9");
}

}  // namespace
