// The key the package database files an item under, from a wire id.

#include <gtest/gtest.h>

#include "rpc/server/ServerText.h"

namespace {

// Every case with the wide vectors (where the processor has them) and with
// the portable form.
class ToItemKeyTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetItemKeyAccelerationEnabled(GetParam()); }
  void TearDown() override { SetItemKeyAccelerationEnabled(true); }
};

INSTANTIATE_TEST_SUITE_P(Forms, ToItemKeyTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Portable"; });

TEST_P(ToItemKeyTest, TheIdsTheDatabaseCanHold) {
  const struct {
    std::u16string id;
    bool held;
    std::string key;
  } cases[] = {
      {u"net.sample.notes", true, "net.sample.notes"},
      {std::u16string(500000, u'x'), true, std::string(500000, 'x')},
      {u"", false, ""},
      {std::u16string(u"net\0one", 7), false, ""},  // a key ends at its first NUL
      {u"net.\u4e2d", true, "net.\xE4\xB8\xAD"},     // the code page of the tests is UTF-8
      {std::u16string(u"net.") + char16_t(0xD800), false, ""},  // a lone surrogate has no narrow form
      // What rules the shortcut out, past the first block of units.
      {std::u16string(600, u'x') + u"\u4e2d", true, std::string(600, 'x') + "\xE4\xB8\xAD"},
      {std::u16string(600, u'x') + std::u16string(1, u'\0') + u"y", false, ""},
      {std::u16string(1100, u'x') + u"\u4e2d", true, std::string(1100, 'x') + "\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    std::string key = "stale";
    EXPECT_EQ(ToItemKey(c.id, &key), c.held) << c.id.size();
    EXPECT_EQ(key, c.key) << c.id.size();
  }
}

// A unit that rules the shortcut out, at every place of the vector steps
// and of the tail after them.
TEST_P(ToItemKeyTest, EveryPlaceOfAUnitBeyondAscii) {
  const struct {
    char16_t unit;
    bool held;
    const char* narrow;
  } units[] = {{u'\x7F', true, "\x7F"},          {u'\x80', true, "\xC2\x80"},     {u'\xFF', true, "\xC3\xBF"},
               {u'\x100', true, "\xC4\x80"},    {u'\x4e2d', true, "\xE4\xB8\xAD"}, {u'\0', false, ""},
               {char16_t(0xDC00), false, ""}};
  for (const auto& u : units) {
    for (size_t at = 0; at < 77; ++at) {
      std::u16string id(77, u'x');
      id[at] = u.unit;
      std::string key = "stale";
      EXPECT_EQ(ToItemKey(id, &key), u.held) << int(u.unit) << " at " << at;
      const std::string expected =
          u.held ? std::string(at, 'x') + u.narrow + std::string(76 - at, 'x') : std::string();
      EXPECT_EQ(key, expected) << int(u.unit) << " at " << at;
    }
  }
}

}  // namespace
