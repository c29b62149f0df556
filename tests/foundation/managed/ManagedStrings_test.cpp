/*
 * Checks that the managed string and string list keep each text both as UTF-16 and in the thread's
 * narrow code page, deriving the form that was not supplied. Texts go in through a wide or narrow
 * call and are mostly read back in the other form. The fixture selects UTF-8 before a test and
 * sets 0 after it; one test switches to 1252 to show that the thread's setting drives the
 * conversion.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/managed/ManagedObjects.h"
#include "platform/codepage/CodePage.h"

namespace {

using managed_objects::IListString;
using managed_objects::IString;

// Narrow texts follow the calling thread's code page; these tests pin it.
class ManagedStrings : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::SetThreadAnsiCodePage(win::CP_UTF8)); }
  void TearDown() override { platform::SetThreadAnsiCodePage(0); }
};

TEST_F(ManagedStrings, ListKeepsBothFormsAndSearchesWithoutCase) {
  managed_object_ptr<IListString> list;
  ASSERT_TRUE(CreateListString(&list));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 0u);
  list->AddWide(u"Alpha");
  // C3 A9 is the UTF-8 form of U+00E9, so these five bytes become four UTF-16 units.
  list->AddNarrow("b\xC3\xA9ta");
  EXPECT_EQ(list->Count(), 2u);
  EXPECT_STREQ(list->GetNarrow(0), "Alpha");
  EXPECT_EQ(std::u16string(list->GetWide(1)), u"b\u00E9ta");
  // Index 2 equals the count and is the first one past the end; the answer is null, not an empty
  // text.
  EXPECT_EQ(list->GetWide(2), nullptr);
  EXPECT_EQ(list->GetNarrow(2), nullptr);

  EXPECT_TRUE(list->ContainsWide(u"ALPHA"));
  EXPECT_TRUE(list->ContainsWide(u"alpha"));
  // The whole entry has to match: neither a prefix nor a longer text is found.
  EXPECT_FALSE(list->ContainsWide(u"alph"));
  EXPECT_FALSE(list->ContainsWide(u"alphas"));
  // The accented letter has the same bytes as in the entry; only B, T and A need folding.
  EXPECT_TRUE(list->ContainsNarrow("B\xC3\xA9TA"));
  // Only A to Z fold: an accented capital is another letter.
  EXPECT_FALSE(list->ContainsWide(u"B\u00C9TA"));
}

TEST_F(ManagedStrings, OneEntryListAnswersNullPastTheEnd) {
  managed_object_ptr<IListString> list;
  CreateListString(&list);
  list->AddWide(u"Alpha");
  EXPECT_EQ(list->GetWide(1), nullptr);
  EXPECT_TRUE(list->ContainsWide(u"ALPHA"));
}

TEST_F(ManagedStrings, StringKeepsBothFormsInStep) {
  managed_object_ptr<IString> text;
  ASSERT_TRUE(CreateString(&text));
  EXPECT_EQ(text->Length(), 0u);
  EXPECT_STREQ(text->NarrowText(), "");
  text->SetWide(u"\u0416ar");
  // The literal is split because a hex escape runs on as long as hex digits follow and would
  // swallow the "a".
  EXPECT_STREQ(text->NarrowText(), "\xD0\x96" "ar");
  // Length counts UTF-16 units: the narrow form has 4 bytes here, the wide one 3 units.
  EXPECT_EQ(text->Length(), 3u);
  text->AppendNarrow("\xE2\x82\xAC");
  EXPECT_EQ(std::u16string(text->WideText()), u"\u0416ar\u20AC");
  text->AppendWide(u"!");
  EXPECT_STREQ(text->NarrowText(), "\xD0\x96" "ar\xE2\x82\xAC!");
  text->SetNarrow("plain");
  EXPECT_EQ(std::u16string(text->WideText()), u"plain");
  text->Clear();
  EXPECT_EQ(text->Length(), 0u);
  EXPECT_STREQ(text->NarrowText(), "");
}

TEST_F(ManagedStrings, LongTextsKeepEveryCharacter) {
  // Three bytes per unit in UTF-8: a buffer of two bytes per unit would not
  // hold them.
  std::u16string wide(3000, u'\u6587');
  std::string narrow;
  // The narrow form comes to 9000 bytes for 3000 units.
  for (int i = 0; i < 3000; ++i) narrow += "\xE6\x96\x87";
  managed_object_ptr<IString> text;
  CreateString(&text);
  text->SetWide(wide.c_str());
  EXPECT_EQ(std::string(text->NarrowText()), narrow);
  text->SetNarrow(narrow.c_str());
  EXPECT_EQ(std::u16string(text->WideText()), wide);

  managed_object_ptr<IListString> list;
  CreateListString(&list);
  list->AddWide(wide.c_str());
  EXPECT_EQ(std::string(list->GetNarrow(0)), narrow);
}

TEST_F(ManagedStrings, ThreadCodePageDecidesTheNarrowForm) {
  // Replaces the UTF-8 setting of the fixture for this test; TearDown resets it.
  ASSERT_TRUE(platform::SetThreadAnsiCodePage(1252));
  managed_object_ptr<IString> text;
  CreateString(&text);
  text->SetWide(u"\u00E9\u0416");
  // U+00E9 is the single byte E9 in 1252, while the Cyrillic letter has no place there and becomes
  // a question mark.
  EXPECT_STREQ(text->NarrowText(), "\xE9?");
  // The byte 80 is the euro sign in 1252 but no valid UTF-8 on its own, so the result proves which
  // code page was used.
  text->SetNarrow("\x80");
  EXPECT_EQ(std::u16string(text->WideText()), u"\u20AC");
}

}  // namespace
