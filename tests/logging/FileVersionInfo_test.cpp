/*
 * Checks the version numbers and texts read from a file's version note, and what a file without
 * one gives.
 */
#include "logging/environment/FileVersionInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileVersionInfoTest, ReadsVersionsAndTextsOfAVersionNote) {
  FileVersionInfo info(LOGGING_VERSION_FIXTURE);
  WORD v[4];
  info.GetFileVersion(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]),
            "3.1.4.15");
  info.GetProductVersion(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[3], 5);
  char text[64];
  ASSERT_TRUE(info.GetFileDescription(text, sizeof text));
  EXPECT_STREQ(text, "Report fixture");
  // At most size - 2 characters.
  ASSERT_TRUE(info.GetFileDescription(text, 5));
  // A size of 5 leaves room for 3 characters of the description.
  EXPECT_STREQ(text, "Rep");
  EXPECT_FALSE(info.GetCompanyName(nullptr, 10));
  info.Release();
  info.GetFileVersion(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(v[0], 3);  // the numbers stay
}

TEST(FileVersionInfoTest, AFileWithoutResourceGivesEmptyTextsAndZeros) {
  for (const char* path : {"/no/such/file", "/proc/self/exe", static_cast<const char*>(nullptr)}) {
    FileVersionInfo info(path);
    // The nines and the x below must be overwritten: without version data the numbers become 0 and
    // the text empty, yet the text call still returns true.
    WORD v[4] = {9, 9, 9, 9};
    info.GetFileVersion(v[0], v[1], v[2], v[3]);
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 0);
    char text[16] = "x";
    ASSERT_TRUE(info.GetProductName(text, sizeof text));
    EXPECT_STREQ(text, "");
  }
}

}  // namespace
