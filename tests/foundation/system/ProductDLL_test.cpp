/*
 * Checks how CProductDLL finds its library, and what its accessors return when the library is
 * complete, lacks an export or is absent. The folder comes from LOADER_LIBRARY_PATH or, without
 * it, from the Directory value in the registry. A test has to set one of these before Load, and
 * Load has to run before the accessors can give anything.
 */
#include "foundation/system/ProductDLL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/registry/RegKey.h"
#include "platform/core/LoaderHome.h"
#include "platform/registry/Registry.h"

namespace fs = std::filesystem;

namespace {

// The two builds of the library lie in separate folders, so choosing a folder chooses the build.
const std::string kComplete = fs::path(PRODUCT_LIBRARY).parent_path().string();
const std::string kIncomplete = fs::path(PRODUCT_LIBRARY_INCOMPLETE).parent_path().string();

class ProductDLLTest : public ::testing::Test {
 protected:
  // Cleared before and after each test, because a leftover folder would let Load succeed in the
  // tests that expect no library or the registry fallback.
  void SetUp() override { unsetenv("LOADER_LIBRARY_PATH"); }
  void TearDown() override { unsetenv("LOADER_LIBRARY_PATH"); }
  static void SetInstallationDirectory(const std::string& folder) {
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common\\Installations\\Desktop", true,
               win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetString("Directory", folder));
  }
};

TEST_F(ProductDLLTest, TheCompleteLibraryGivesTheProductsPathFoldersAndTexts) {
  setenv("LOADER_LIBRARY_PATH", kComplete.c_str(), 1);
  CProductDLL product;
  ASSERT_TRUE(product.Load());

  std::string text;
  ASSERT_TRUE(product.GetProductRegistryPath(&text));
  EXPECT_EQ(text, "Software\\Orvanta\\Driftwhale");
  const std::string home = platform::LoaderHome().string();
  ASSERT_TRUE(product.GetInstallationDirectory(&text));
  EXPECT_EQ(text, home + "/Program Files/Orvanta/Driftwhale");
  ASSERT_TRUE(product.GetUserDataDirectory(&text));
  EXPECT_EQ(text, home + "/AppData/Roaming/Orvanta/Driftwhale");
  ASSERT_TRUE(product.GetCommonDataDirectory(&text));
  EXPECT_EQ(text, home + "/ProgramData/Orvanta/Driftwhale");
  EXPECT_FALSE(product.GetProductRegistryPath(nullptr));

  uint32_t id = 0;
  ASSERT_TRUE(product.GetBrandID(&id));
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(product.GetLanguageID(&id));
  EXPECT_EQ(id, 0x0409u);
  EXPECT_FALSE(product.GetLanguageID(nullptr));

  ASSERT_TRUE(product.GetBrandString(1, &text));
  EXPECT_EQ(text, "Driftwhale");
  EXPECT_FALSE(product.GetBrandString(77, &text));
  // Bitmap and icon handles are 0 even with the complete library, so 0 does not mean that loading
  // failed.
  EXPECT_EQ(product.GetBrandBitmap(1, 2), 0u);
  EXPECT_EQ(product.GetBrandIcon(1, 2, 3), 0u);

  ASSERT_TRUE(product.LoadResourceString(3, &text));
  EXPECT_EQ(text, "Driftwhale Desktop Software");
  // With the library loaded, an unknown id empties the text; without the library the text is left
  // as it was.
  EXPECT_FALSE(product.LoadResourceString(999, &text));
  EXPECT_EQ(text, "");
}

TEST_F(ProductDLLTest, ALibraryLackingOneExportFailsToLoadButKeepsWhatItFound) {
  setenv("LOADER_LIBRARY_PATH", kIncomplete.c_str(), 1);
  CProductDLL product;
  // A false result does not undo the exports already found, so some accessors work while others,
  // here GetLanguageID, fail.
  EXPECT_FALSE(product.Load());
  uint32_t id = 0;
  EXPECT_FALSE(product.GetLanguageID(&id));
  std::string path;
  EXPECT_TRUE(product.GetProductRegistryPath(&path));
  EXPECT_EQ(path, "Software\\Orvanta\\Driftwhale");
}

// Depends on the registry naming no folder that holds the library, since Load would otherwise find
// it there.
TEST_F(ProductDLLTest, WithoutTheLibraryEveryAccessorFails) {
  CProductDLL product;
  EXPECT_FALSE(product.Load());
  std::string text = "kept";
  uint32_t id = 5;
  EXPECT_FALSE(product.GetProductRegistryPath(&text));
  EXPECT_FALSE(product.GetInstallationDirectory(&text));
  EXPECT_FALSE(product.GetUserDataDirectory(&text));
  EXPECT_FALSE(product.GetCommonDataDirectory(&text));
  EXPECT_FALSE(product.GetBrandString(1, &text));
  EXPECT_FALSE(product.LoadResourceString(1, &text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(product.GetBrandID(&id));
  EXPECT_FALSE(product.GetLanguageID(&id));
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(product.GetBrandBitmap(1, 2), 0u);
  EXPECT_EQ(product.GetBrandIcon(1, 2, 3), 0u);
}

TEST_F(ProductDLLTest, TheInstallationFolderOfTheRegistryIsTheFallback) {
  SetInstallationDirectory(kComplete);
  CProductDLL product;
  ASSERT_TRUE(product.Load());
  std::string path;
  EXPECT_TRUE(product.GetProductRegistryPath(&path));
  EXPECT_EQ(path, "Software\\Orvanta\\Driftwhale");
}

// In a new process of its own: an earlier test may have trusted the
// library's folder for the rest of its process.
TEST_F(ProductDLLTest, ARelativeInstallationFolderIsNeverSearched) {
  // In this style the child process runs the test program afresh instead of continuing from a
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child makes the library's folder its current one, so "." would lead to a loadable library.
  // Exit code 0 means that Load refused it, 1 that it was searched.
  EXPECT_EXIT(
      {
        fs::current_path(kComplete);
        SetInstallationDirectory(".");
        CProductDLL product;
        std::_Exit(product.Load() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
