/*
 * Plants values under the current user's suite root with RegKey and reads them back through
 * ReadSuiteSetting. The argument splits at its last backslash: what follows names the value, what
 * precedes names the key below the root.
 */
#include "foundation/registry/SuiteRootSetting.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/registry/RegKey.h"

namespace {

void Write(const char* path, const char* name, const char* text) {
  RegKey key(win::HKEY_CURRENT_USER, path, true, win::KEY_READ | win::KEY_WRITE);
  ASSERT_TRUE(key.SetString(name, text));
}

TEST(SuiteRootSetting, ReadsTheValueAfterTheLastBackslashOfItsSubKey) {
  Write("Software\\Orvanta\\Driftwhale\\BackupRestore", "FilePath", "/backups/here");
  Write("Software\\Orvanta\\Driftwhale\\A\\B", "C", "deep");
  Write("Software\\Orvanta\\Driftwhale", "Top", "root value");
  std::string out = "untouched";
  ASSERT_TRUE(ReadSuiteSetting("BackupRestore\\FilePath", &out));
  EXPECT_EQ(out, "/backups/here");
  ASSERT_TRUE(ReadSuiteSetting("A\\B\\C", &out));
  EXPECT_EQ(out, "deep");
  // With no backslash the whole argument is the value name, looked up in the root key itself.
  ASSERT_TRUE(ReadSuiteSetting("Top", &out));
  EXPECT_EQ(out, "root value");
}

TEST(SuiteRootSetting, MissingKeysValuesAndNullLeaveTheOutAlone) {
  // The key exists but lacks FilePath, so the first read fails on the value and the second on the
  // key.
  Write("Software\\Orvanta\\Driftwhale\\BackupRestore", "Other", "x");
  std::string out = "untouched";
  EXPECT_FALSE(ReadSuiteSetting("BackupRestore\\FilePath", &out));
  EXPECT_FALSE(ReadSuiteSetting("Nowhere\\FilePath", &out));
  EXPECT_FALSE(ReadSuiteSetting(nullptr, &out));
  EXPECT_EQ(out, "untouched");
}

}  // namespace
