/*
 * Checks how the text of a JAD descriptor becomes key and value pairs, and how those pairs become
 * a module group plus a list of cod file names. Most tests pass text through ParseJad and
 * JadToGroup and look at the group's getters or the return code. Size limits are tried at the
 * largest accepted value and one above it, and ReadJad is tested with real files.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "programmers/morrowkit/groups/JadDescriptor.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"
#include "programmers/support/FileFixture.h"

namespace {

using morrowkit::JadPair;
using morrowkit::ParseJad;

std::string Pairs(const std::vector<JadPair>& pairs) {
  std::string out;
  for (const JadPair& p : pairs) out += "[" + p.key + "=" + p.value + "]";
  return out;
}

// Owns the group and gives it back through Destroy. It is passed around by unique_ptr, since a
// copy would destroy the same group twice.
struct Built {
  int rc;
  MorrowkitModuleGroup* group;
  std::vector<std::string> cods;
  ~Built() {
    if (group) group->Destroy();
  }
};

std::unique_ptr<Built> ToGroup(const std::string& text) {
  // make_unique zeroes the members, so the destructor finds a null group if none was set.
  auto built = std::make_unique<Built>();
  built->rc = morrowkit::JadToGroup(ParseJad(text), &built->group, &built->cods);
  return built;
}

// A line that starts with a blank continues the value before it, and both the line break and that
// blank are dropped: "My", then " App", gives "MyApp". Blanks around the colon go, but those at
// the end of a value stay. A line without a colon runs on into the next key.
TEST(JadDescriptor, ParserLinesKeysAndContinuations) {
  struct Case {
    const char* text;
    const char* pairs;
  } cases[] = {
      {"MIDlet-Name: My\r\n App\r\nMIDlet-Vendor:Acme\n", "[MIDlet-Name=MyApp][MIDlet-Vendor=Acme]"},
      {"  \t\r\nKey \t :\t value with: colon  \n\n\nNext:x", "[Key=value with: colon  ][Next=x]"},
      {"A: one\n two\n three\nB: b", "[A=onetwothree][B=b]"},
      {"A: one\n\n\t  two", "[A=one two]"},  // controls skipped, then the blank continues
      {"no colon at all", ""},
      {"A: x\nstray line\nB: y", "[A=x][stray line\nB=y]"},
      {"A:", "[A=]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pairs(ParseJad(c.text)), c.pairs) << c.text;
  // The lookup takes the first pair whose key begins with the name asked for, so "MIDlet-Name-2"
  // answers for "MIDlet-Name" when it comes earlier.
  EXPECT_EQ(std::string(morrowkit::JadValue(ParseJad("MIDlet-Name-2: x\nMIDlet-Name: y"), "MIDlet-Name")), "x");
  EXPECT_EQ(std::string(morrowkit::JadValue(ParseJad("A: x"), "B")), "");
}

TEST(JadDescriptor, GroupNameFlagsAndEntries) {
  auto jad = ToGroup(
      "MIDlet-Name: Game\nMIDlet-Vendor: Acme\nMIDlet-Version: 1.2\nMIDlet-Description: Fun\n"
      "Copyrighted: (c) Acme\nQOR-Custom: yes\nQOR-MIDlet-Flags: 3\nQOR-COD-Module-Dependencies: net_qor_cldc\n"
      "QOR-COD-URL: app.cod\nQOR-COD-URL-1: app-1.cod\nQOR-COD-Size: 100\nOther: ignored\n");
  ASSERT_EQ(jad->rc, 0);
  MorrowkitModuleGroup* g = jad->group;
  EXPECT_STREQ(g->GetName(), "Game:Acme");
  EXPECT_EQ(g->GetFlags(), 3u);
  EXPECT_STREQ(g->GetNameIn(0), "Game");
  EXPECT_STREQ(g->GetVendor(0), "Acme");
  EXPECT_STREQ(g->GetVersion(0), "1.2");
  EXPECT_STREQ(g->GetDescription(0), "Fun");
  EXPECT_STREQ(g->GetCopyright(0), "(c) Acme");
  EXPECT_STREQ(g->GetProperty("QOR-Custom"), "yes");
  // Keys the group already uses for its modules or flags are not offered again as properties,
  // while an unknown QOR- key is.
  EXPECT_EQ(g->GetProperty("QOR-COD-Size"), nullptr);
  EXPECT_EQ(g->GetProperty("QOR-MIDlet-Flags"), nullptr);
  EXPECT_STREQ(g->GetDependency(0), "net_qor_cldc");
  // The module name loses its ".cod" ending, but the file list keeps it. The ending is matched by
  // case: "a.COD" below stays whole.
  EXPECT_STREQ(g->GetModule(0), "app");
  EXPECT_STREQ(g->GetModule(1), "app-1");
  EXPECT_EQ(jad->cods, (std::vector<std::string>{"app.cod", "app-1.cod"}));

  // The group key wins; without any the name is a lone colon.
  EXPECT_STREQ(ToGroup("QOR-CodeModuleGroup: grp\nMIDlet-Name: N\nQOR-COD-URL: a.COD")->group->GetName(), "grp");
  EXPECT_STREQ(ToGroup("QOR-COD-URL: a.COD")->group->GetModule(0), "a.COD");
  EXPECT_STREQ(ToGroup("QOR-COD-URL: a")->group->GetName(), ":");
  // A descriptor that names no cod is refused with 33, yet it still hands out a group, as the
  // Limits test checks.
  EXPECT_EQ(ToGroup("MIDlet-Name: x")->rc, 33);
}

TEST(JadDescriptor, Limits) {
  std::string urls;
  // Numbers 0 to 31 fill all 32 module places, and the one added below is refused with 10.
  for (int i = 0; i < 32; ++i) urls += "QOR-COD-URL-" + std::to_string(i) + ": m" + std::to_string(i) + ".cod\n";
  EXPECT_EQ(ToGroup(urls)->rc, 0);
  EXPECT_EQ(ToGroup(urls + "QOR-COD-URL-x: more.cod\n")->rc, 10);
  // Name and description accept 200 characters and refuse 201; the dependency list has its own
  // limit of 32768.
  std::string v200(200, 'd'), v201(201, 'd');
  EXPECT_EQ(ToGroup("MIDlet-Description: " + v200 + "\nQOR-COD-URL: a")->rc, 0);
  EXPECT_EQ(ToGroup("MIDlet-Description: " + v201 + "\nQOR-COD-URL: a")->rc, 39);
  EXPECT_EQ(ToGroup("MIDlet-Name: " + v201 + "\nQOR-COD-URL: a")->rc, 39);
  EXPECT_EQ(ToGroup("QOR-COD-Module-Dependencies: " + std::string(32768, 'x') + "\nQOR-COD-URL: a")->rc, 0);
  EXPECT_EQ(ToGroup("QOR-COD-Module-Dependencies: " + std::string(32769, 'x') + "\nQOR-COD-URL: a")->rc, 39);
  EXPECT_EQ(ToGroup("MIDlet-Name: x")->group != nullptr, true);

  std::vector<JadPair> pairs;
  std::string body = "QOR-COD-URL: a.cod\n";
  // Line breaks pad the text to 16383 bytes, the largest file accepted, without adding a pair. One
  // more byte gives 38.
  std::string fits = body + std::string(16383 - body.size(), '\n');
  EXPECT_EQ(morrowkit::ReadJad(file_fixture::WriteFile("fits.jad", {fits.begin(), fits.end()}).c_str(), &pairs), 0);
  EXPECT_EQ(pairs.size(), 1u);
  fits += "\n";
  EXPECT_EQ(morrowkit::ReadJad(file_fixture::WriteFile("big.jad", {fits.begin(), fits.end()}).c_str(), &pairs), 38);
  EXPECT_EQ(morrowkit::ReadJad((file_fixture::Folder() + "/none.jad").c_str(), &pairs), 8);
}

}  // namespace
