/*
 * Checks the expansion of %NAME% references in narrow and wide form, including unknown names,
 * stray percent signs and buffers that are too small.
 */
#include "platform/system/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Expand(const char* source) {
  char buffer[256];
  DWORD n = win::ExpandEnvironmentStringsA(source, buffer, sizeof buffer);
  // The result counts the terminator, hence n - 1 characters. A value above the buffer size means
  // it did not fit.
  return n == 0 || n > sizeof buffer ? "<failed>" : std::string(buffer, n - 1);
}

TEST(Environment, ExpandsKnownReferencesAndKeepsTheRest) {
  setenv("LoaderTestRoot", "/srv/w", 1);
  setenv("LOADER_TEST_X", "x", 1);
  EXPECT_EQ(Expand("%LoaderTestRoot%\\system32"), "/srv/w\\system32");
  EXPECT_EQ(Expand("%loadertestroot%"), "/srv/w");  // case-insensitive second look
  EXPECT_EQ(Expand("%NoSuchLoaderVariable%\\a"), "%NoSuchLoaderVariable%\\a");
  // The first two percent signs enclose " of ", which names no variable. The second sign must then
  // still be able to open the real reference.
  EXPECT_EQ(Expand("50% of %LOADER_TEST_X%"), "50% of x");
  EXPECT_EQ(Expand("%%LOADER_TEST_X%"), "%x");
  EXPECT_EQ(Expand("100%"), "100%");
  EXPECT_EQ(Expand(""), "");
}

TEST(Environment, ReportsTheSizeNeededWithoutWritingWhenTooSmall) {
  setenv("LOADER_TEST_LONG", "0123456789", 1);
  char small[4] = {'k', 'e', 'p', 't'};
  // Ten digits and the terminator.
  EXPECT_EQ(win::ExpandEnvironmentStringsA("%LOADER_TEST_LONG%", small, 4), 11u);
  EXPECT_EQ(std::string(small, 4), "kept");
  EXPECT_EQ(win::ExpandEnvironmentStringsA(nullptr, small, 4), 0u);

  setenv("LOADER_TEST_WIDE", "caf\xc3\xa9 \xf0\x9f\x98\x80", 1);
  WCHAR wide[32];
  DWORD n = win::ExpandEnvironmentStringsW(u"<%LOADER_TEST_WIDE%>", wide, 32);
  // The emoji becomes a surrogate pair, so the text has 9 UTF-16 units.
  EXPECT_EQ(std::u16string(wide, n - 1), u"<caf\u00e9 \U0001F600>");
}

}  // namespace
