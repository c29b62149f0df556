/*
 * Pins down the message catalogue: every id has text in both languages, chosen ids have exact
 * wording, and lookups that miss give an empty string. It also checks the severity and the insert
 * kinds derived from an id.
 */
#include "serial_programmer/entry/MessageCatalogue.h"

#include <gtest/gtest.h>

namespace {

using flintmark::CatalogueText;
using flintmark::kLanguageEnglish;
using flintmark::kLanguageFrench;

TEST(MessageCatalogueTest, BothLanguagesHaveEveryIdAndEnglishEndsLines) {
  const std::vector<uint32_t> ids = flintmark::CatalogueIds();
  // A change in the number of messages must be matched here.
  EXPECT_EQ(ids.size(), 90u);
  for (uint32_t id : ids) {
    const std::string english = CatalogueText(id, kLanguageEnglish);
    // Stops the test before size() - 2 could wrap around on a shorter text.
    ASSERT_GE(english.size(), 2u) << std::hex << id;
    EXPECT_EQ(english.substr(english.size() - 2), "\r\n") << std::hex << id;
    EXPECT_FALSE(CatalogueText(id, kLanguageFrench).empty()) << std::hex << id;
  }
  EXPECT_EQ(CatalogueText(0, kLanguageEnglish), "English\r\n");
  EXPECT_EQ(CatalogueText(0, kLanguageFrench), "French\r\n");
  EXPECT_EQ(CatalogueText(0xc000001d, kLanguageEnglish),
            "\"Hardware mismatch: device is '%1!s!', files are for '%2!s!'\"\r\n");
  EXPECT_EQ(CatalogueText(0xc0000023, kLanguageEnglish), "Missing DLL: '%1!s!' requires '%2!s!' to be loaded.\r\n");
  EXPECT_EQ(CatalogueText(0x40000011, kLanguageFrench), "FR: Reading Configuration\r\n");
  EXPECT_EQ(CatalogueText(0x80000001, kLanguageFrench), CatalogueText(0x80000001, kLanguageEnglish));
  EXPECT_EQ(CatalogueText(0xc0000006, kLanguageFrench), "Internal Error #6 -- OS_LOAD_FAILED\r\n");
  EXPECT_TRUE(CatalogueText(0xc000004a, kLanguageEnglish).empty()) << "no such id";
  EXPECT_TRUE(CatalogueText(0x40000011, 1031).empty()) << "no such language";
}

TEST(MessageCatalogueTest, SeverityAndInserts) {
  // The severity matches the id's top two bits: 0x4… gives 1, 0x8… gives 2 and 0xc… gives 3.
  EXPECT_EQ(flintmark::MessageSeverity(0x40000017), 1);
  EXPECT_EQ(flintmark::MessageSeverity(0x8000004a), 2);
  EXPECT_EQ(flintmark::MessageSeverity(0xc0000059), 3);
  std::vector<char> kinds;
  ASSERT_TRUE(flintmark::CatalogueInserts(0xc000001f, &kinds));
  EXPECT_EQ(kinds, (std::vector<char>{'s', 's', 's', 'd', 'd'}));
  // The vector still holds five kinds from the call before, so this also shows that old contents
  // are cleared.
  ASSERT_TRUE(flintmark::CatalogueInserts(0xc000001a, &kinds));
  EXPECT_TRUE(kinds.empty());
}

}  // namespace
