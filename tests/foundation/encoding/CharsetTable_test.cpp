/*
 * Checks how CharsetTable turns charset names into code pages from the MIME charset keys of the
 * registry, following aliases and ignoring case. It also covers QORString, which takes narrow text
 * in a named charset. Tests that rely on particular keys import them before they look anything up.
 */
#include "foundation/encoding/CharsetTable.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/QORString.h"
#include "platform/registry/RegistryImport.h"

namespace {

// Returns void because ASSERT_TRUE needs that. A failed import leaves just this helper, and the
// calling test goes on.
void SeedCharsets() {
  std::string error;
  // The dword values are hexadecimal: 0x6faf is 28591 and 0x4e3 is 1251.
  ASSERT_TRUE(platform::ImportRegistryText(
      "[HKCR\\MIME\\Database\\Charset\\iso-8859-1]\n\"InternetEncoding\"=dword:00006faf\n"
      "[HKCR\\MIME\\Database\\Charset\\Windows-1251]\n\"InternetEncoding\"=dword:000004e3\n"
      // "l1" points at "latin1", which only resolves in the first pass.
      "[HKCR\\MIME\\Database\\Charset\\l1]\n\"AliasForCharset\"=\"latin1\"\n"
      "[HKCR\\MIME\\Database\\Charset\\latin1]\n\"AliasForCharset\"=\"iso-8859-1\"\n"
      "[HKCR\\MIME\\Database\\Charset\\orphan]\n\"AliasForCharset\"=\"no-such-charset\"\n"
      "[HKCR\\MIME\\Database\\Charset\\empty]\n",
      &error))
      << error;
}

TEST(CharsetTable, ResolvesAliasChainsAndIgnoresCase) {
  SeedCharsets();
  CharsetTable table;
  UINT codePage = 0;
  EXPECT_TRUE(table.GetCodePage(u"ISO-8859-1", &codePage));
  EXPECT_EQ(codePage, 28591u);
  EXPECT_TRUE(table.GetCodePage(u"windows-1251", &codePage));
  EXPECT_EQ(codePage, 1251u);
  codePage = 0;
  // Follows two steps, l1 to latin1 to iso-8859-1, and ends at 28591.
  EXPECT_TRUE(table.GetCodePage(u"L1", &codePage));
  EXPECT_EQ(codePage, 28591u);

  // 77 marks an untouched output: the three failed lookups must not change it.
  codePage = 77;
  EXPECT_FALSE(table.GetCodePage(u"orphan", &codePage));
  EXPECT_FALSE(table.GetCodePage(u"empty", &codePage));
  EXPECT_FALSE(table.GetCodePage(nullptr, &codePage));
  EXPECT_EQ(codePage, 77u);
}

TEST(CharsetTable, StringTakesNarrowTextInANamedCharset) {
  SeedCharsets();
  const char latin1[] = "caf\xE9";
  qor::QORString text(latin1, -1, qor::QORString(u"Latin1"));
  ASSERT_NE(text.WideText(), nullptr);
  EXPECT_EQ(std::u16string(text.WideText()), u"caf\u00E9");

  // An unknown or empty charset name leaves the text null; no other code page is tried in its
  // place.
  qor::QORString unknown(latin1, -1, qor::QORString(u"x-unknown"));
  EXPECT_EQ(unknown.WideText(), nullptr);
  qor::QORString nullName(latin1, -1, qor::QORString());
  EXPECT_EQ(nullName.WideText(), nullptr);

  qor::QORString kept(u"kept");
  // A failed assignment returns 0 and keeps the text the string already had.
  EXPECT_EQ(kept.AssignCharset(latin1, -1, qor::QORString(u"x-unknown")), 0);
  EXPECT_EQ(std::u16string(kept.WideText()), u"kept");
}

// Imports nothing itself, and neither name looked up here is among the keys of SeedCharsets.
TEST(CharsetTable, MachineListIsSeededWhenMissing) {
  CharsetTable table;
  UINT codePage = 0;
  EXPECT_TRUE(table.GetCodePage(u"utf-8", &codePage));
  EXPECT_EQ(codePage, 65001u);
  EXPECT_TRUE(table.GetCodePage(u"csShiftJIS", &codePage));  // alias of an alias
  EXPECT_EQ(codePage, 932u);
}

}  // namespace
