/*
 * Table-driven checks of two small helpers: one completes a file name with its .cod extension, the
 * other scales a size by 115/100 for installation.
 */
#include <gtest/gtest.h>

#include "device_config/java/CodFileName.h"
#include "device_config/java/InstallOverhead.h"

namespace {

TEST(JavaHelpersTest, CodExtensionIsAddedOnlyWhenMissing) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"app", "app.cod"},       {"x.COD", "x.COD"},         {"a.cod.bak", "a.cod.bak.cod"},
      {"dir.cod/app", "dir.cod/app.cod"}, {"", ".cod"}, {".cod", ".cod"},
  };
  for (const auto& c : cases) {
    std::string text = "old";
    EXPECT_STREQ(ensureCodExtension(c.name, &text), c.file) << c.name;
    EXPECT_EQ(text, c.file);
  }
  // A null name leaves the buffer alone, so its earlier text is what comes back.
  std::string text = "kept";
  EXPECT_STREQ(ensureCodExtension(nullptr, &text), "kept");
}

TEST(JavaHelpersTest, InstallOverheadIsExact) {
  const struct {
    uint32_t size;
    // Wider than the size, because 0xFFFFFFFF * 115 / 100 no longer fits 32 bits.
    uint64_t scaled;
  } cases[] = {{0, 0}, {1, 1}, {100, 115}, {1000, 1150}, {0xFFFFFFFFu, 0xFFFFFFFFull * 115 / 100}};
  for (const auto& c : cases) EXPECT_EQ(scaleForInstallOverhead(c.size), c.scaled) << c.size;
}

}  // namespace
