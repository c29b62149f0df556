/*
 * Splits a colon-separated environment variable into its entries, in order and with relative ones
 * kept as written. A variable that is set but empty gives true with no entries, while an unset one
 * gives false.
 */
#include "platform/core/SearchPath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(SearchPath, EmptyEntriesAreSkippedAndAnUnsetVariableIsFalse) {
  const struct {
    const char* value;
    std::vector<std::string> entries;
  } cases[] = {{"/a", {"/a"}}, {"/a::/b", {"/a", "/b"}}, {":/a:", {"/a"}}, {"", {}}, {"rel:/abs", {"rel", "/abs"}}};
  for (const auto& c : cases) {
    setenv("LOADER_TEST_SEARCH_PATH", c.value, 1);
    std::vector<std::string> entries;
    EXPECT_TRUE(platform::ReadSearchPath("LOADER_TEST_SEARCH_PATH", entries)) << c.value;
    EXPECT_EQ(entries, c.entries) << c.value;
  }
  unsetenv("LOADER_TEST_SEARCH_PATH");
  std::vector<std::string> entries;
  EXPECT_FALSE(platform::ReadSearchPath("LOADER_TEST_SEARCH_PATH", entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
