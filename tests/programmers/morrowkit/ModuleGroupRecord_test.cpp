/*
 * Checks the byte layout of module group records and the lookups that walk them, with no device
 * involved. Groups are either built through the Add calls and turned into bytes by Finish, or
 * parsed from hand-written bytes by FromRecord. A record is a twelve-byte header, the name, and a
 * run of entries that start with a two-byte type. Lookups walk these entries in order, so the
 * tests cover both what they find and where they stop on damaged bytes. The last test checks the
 * table of locale codes stored with texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "programmers/morrowkit/groups/LocaleCodes.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

struct Destroyer {
  // No null check is needed, as unique_ptr does not call its deleter for a null pointer.
  void operator()(MorrowkitModuleGroup* g) const { g->Destroy(); }
};
using Group = std::unique_ptr<MorrowkitModuleGroup, Destroyer>;

Group Make(const char* name, uint32_t flags) {
  MorrowkitModuleGroup* g = nullptr;
  EXPECT_EQ(loaderNewModuleGroup(name, flags, &g), 0);
  return Group(g);
}

// Returns a copy, so adding entries to the group later cannot change bytes a test has already
// taken.
std::vector<uint8_t> Finished(MorrowkitModuleGroup* g) {
  uint32_t size = 0;
  const uint8_t* bytes = g->Finish(&size);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// A record from raw entry bytes after the header and the name "G".
Group FromEntries(std::vector<uint8_t> entries) {
  // Four fixed bytes, a check value left at zero, flags 5 with the low byte first, then the name.
  // The lookups work although the check value was never computed.
  std::vector<uint8_t> record{0xAB, 0x76, 0xD2, 0x7A, 0, 0, 0, 0, 5, 0, 0, 0, 'G', 0};
  record.insert(record.end(), entries.begin(), entries.end());
  return Group(MorrowkitModuleGroup::FromRecord(record));
}

TEST(ModuleGroupRecord, ExactBytesOfASmallGroup) {
  Group g = Make("App", 1);
  ASSERT_TRUE(g->AddModule("App"));
  // Header 12, name 4, entry type 2 and text 4 make 22 bytes; two 0xFF bytes pad the record to 24,
  // a multiple of four.
  EXPECT_EQ(Finished(g.get()), (std::vector<uint8_t>{0xAB, 0x76, 0xD2, 0x7A, 0x01, 0x9E, 0x48, 0xCF, 0x01, 0x00, 0x00, 0x00,
                                                     0x41, 0x70, 0x70, 0x00, 0x00, 0x00, 0x41, 0x70, 0x70, 0x00, 0xFF, 0xFF}));
  // Entries added after finishing go before the new padding, and the
  // check value covers them.
  ASSERT_TRUE(g->AddDependency("lib"));
  std::vector<uint8_t> again = Finished(g.get());
  // The new entry takes 2 + 4 bytes from offset 22, which gives 28 and needs no padding.
  ASSERT_EQ(again.size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 22, again.end()),
            (std::vector<uint8_t>{0x01, 0x00, 'l', 'i', 'b', 0x00}));
  EXPECT_STREQ(g->GetDependency(0), "lib");
  EXPECT_STREQ(g->GetModule(0), "App");
  EXPECT_EQ(g->GetModule(1), nullptr);
  EXPECT_EQ(g->GetFlags(), 1u);
  EXPECT_STREQ(g->GetName(), "App");
}

TEST(ModuleGroupRecord, LanguageLookupsAndProperties) {
  Group g = Make("Suite", 0);
  ASSERT_TRUE(g->AddNameIn(0, "Default"));
  ASSERT_TRUE(g->AddNameIn(1033, "American"));
  ASSERT_TRUE(g->AddNameIn(0, "Later default"));
  ASSERT_TRUE(g->AddVendor(1036, "Vendeur"));
  EXPECT_STREQ(g->GetNameIn(1033), "American");
  EXPECT_STREQ(g->GetNameIn(1036), "Later default");  // the last code-0 entry
  EXPECT_STREQ(g->GetNameIn(0), "Default");           // code 0 matches the first
  EXPECT_STREQ(g->GetVendor(1036), "Vendeur");
  // There is no code-0 vendor to fall back on, and a text in another language is not offered
  // instead.
  EXPECT_EQ(g->GetVendor(1033), nullptr);
  EXPECT_EQ(g->GetDescription(0), nullptr);
  ASSERT_TRUE(g->AddDescription(0, "d"));
  ASSERT_TRUE(g->AddVersion(0, "1.2"));
  ASSERT_TRUE(g->AddCopyright(0, "(c)"));
  EXPECT_STREQ(g->GetDescription(2052), "d");
  EXPECT_STREQ(g->GetVersion(0), "1.2");
  EXPECT_STREQ(g->GetCopyright(0), "(c)");

  ASSERT_TRUE(g->AddProperty("GroupType", "System"));
  ASSERT_TRUE(g->AddProperty("Key", "one"));
  ASSERT_TRUE(g->AddProperty("Key", "two"));
  EXPECT_STREQ(g->GetProperty("Key"), "one");
  // Keys are compared with regard to case.
  EXPECT_EQ(g->GetProperty("key"), nullptr);
  const char* key = nullptr;
  const char* value = nullptr;
  // The index counts property entries alone, from zero: GroupType, the first Key, the second Key.
  // Names and versions in between do not count, and this is the way to reach a repeated key.
  ASSERT_TRUE(g->GetPropertyAt(2, &key, &value));
  EXPECT_STREQ(key, "Key");
  EXPECT_STREQ(value, "two");
  EXPECT_FALSE(g->GetPropertyAt(3, &key, &value));
  EXPECT_FALSE(g->AddProperty("k", nullptr));
  EXPECT_FALSE(g->AddModule(nullptr));
}

TEST(ModuleGroupRecord, WalkSkipsUnknownTypesAndStopsAtTextsRunningPastTheEnd) {
  // Type 9 and padding-like 0xFFFF advance two bytes each.
  Group g = FromEntries({0x09, 0x00, 0xFF, 0xFF, 0x00, 0x00, 'm', 0x00, 0x03, 0x00, 0x53, 0x55, 0x6E, 0x65, 'U', 0x00});
  EXPECT_STREQ(g->GetModule(0), "m");
  EXPECT_STREQ(g->GetNameIn(1033), "U");
  EXPECT_EQ(g->GetFlags(), 5u);

  // The last module's text has no NUL: only the first is there.
  g = FromEntries({0x00, 0x00, 'a', 0x00, 0x00, 0x00, 'b', 'c'});
  EXPECT_STREQ(g->GetModule(0), "a");
  EXPECT_EQ(g->GetModule(1), nullptr);
  // A property whose value runs out, a locale code cut short.
  g = FromEntries({0x02, 0x00, 'k', 0x00, 'v'});
  EXPECT_EQ(g->GetProperty("k"), nullptr);
  // Only two of the four locale bytes are there, so the entry cannot be read.
  g = FromEntries({0x05, 0x00, 0x00, 0x00});
  EXPECT_EQ(g->GetVersion(0), nullptr);
  // A name without NUL, records shorter than the header.
  g = Group(MorrowkitModuleGroup::FromRecord({0xAB, 0x76, 0xD2, 0x7A, 0, 0, 0, 0, 1, 0, 0, 0, 'N', 'N'}));
  EXPECT_STREQ(g->GetName(), "");
  EXPECT_EQ(g->GetModule(0), nullptr);
  g = Group(MorrowkitModuleGroup::FromRecord({0xAB, 0x76}));
  EXPECT_EQ(g->GetFlags(), 0u);
  EXPECT_STREQ(g->GetName(), "");

  // Padding of a device record is dropped before an entry is added.
  g = FromEntries({0x00, 0x00, 'a', 0x00, 0xFF, 0xFF});
  ASSERT_TRUE(g->AddModule("b"));
  EXPECT_STREQ(g->GetModule(1), "b");
}

TEST(ModuleGroupRecord, LocaleCodes) {
  // A code holds ASCII letters from the high byte down: 1033 gives 0x656E5553, "en" and "US". The
  // low half is zero where only the language is coded, as for 9, and the whole code is zero for
  // languages without one, as for 23.
  struct Case {
    uint32_t language, code;
  } cases[] = {
      {9, 0x656E0000u},    {1033, 0x656E5553u}, {2052, 0x7A68434Eu}, {1044, 0x6E6F0000u}, {1043, 0x6E6C4454u},
      {3593, 0x656E4E4Cu}, {9225, 0x656E7878u}, {23, 0},             {0, 0},              {3082, 0x65730000u},
      {1034, 0x65734553u}, {2144, 0x6B73494Eu}, {20490, 0x65735052u}, {97, 0x6E650000u},   {98, 0},
      {1031, 0x64654445u}, {65535, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(morrowkit::LocaleCode(c.language), c.code) << c.language;
}

}  // namespace
