/*
 * Tests the Registry wrapper: opening and closing, the cache of value names, typed reads with
 * defaults, multi-strings, enumeration, tree deletion, moving keys and the 64-bit view. A new
 * object only records a root, a path and options; Open or Create has to succeed before values can
 * be read or written. Tests usually write through one object and check through the same or a
 * second one on the same path. Raw Win32 calls on Key() plant data with a chosen type or without a
 * terminator.
 */
#include "foundation/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/registry/RegistryHive.h"
#include "platform/registry/RegistryNotify.h"
#include "platform/system/OsRecord.h"

namespace {

// A key under HKEY_CURRENT_USER with a few values, written through the
// wrapper itself.
Registry Seeded(const char* path) {
  // The second argument picks HKEY_CURRENT_USER instead of HKEY_LOCAL_MACHINE, the third turns on
  // the cache of value names. The writer works without the cache; the object returned has it and
  // still needs to be opened.
  Registry writer(path, true, false);
  EXPECT_TRUE(writer.Create());
  EXPECT_TRUE(writer.SetDword("DebugLogLevel", DWORD{4}));
  EXPECT_TRUE(writer.SetString("Name", "value"));
  return Registry(path, true, true);
}

TEST(Registry, OpenTwiceKeepsTheKeyAndOpenWithAPathRefusesAnOpenObject) {
  Registry seeded = Seeded("Software\\RegOpen");
  Registry reg("Software\\RegOpen", true, false);
  EXPECT_FALSE(reg.IsOpen());
  ASSERT_TRUE(reg.Open());
  HKEY first = reg.Key();
  // A repeated Open succeeds and keeps the same handle, whereas the forms that take a path refuse
  // an open object and leave its path unchanged.
  EXPECT_TRUE(reg.Open());
  EXPECT_EQ(reg.Key(), first);
  EXPECT_FALSE(reg.Open("Software\\Other"));
  EXPECT_FALSE(reg.Create("Software\\Other"));
  EXPECT_EQ(reg.Path(), "Software\\RegOpen");
  EXPECT_STREQ(reg.GetKeyName(), "RegOpen");
  EXPECT_EQ(reg.Close(), 0);
  // Closing an object that holds no key also answers 0, so Close may be repeated.
  EXPECT_EQ(reg.Close(), 0);
  Registry missing("Software\\NoSuchKey", true, false);
  EXPECT_FALSE(missing.Open());
  Registry empty(true);
  // Without a path there is no last component to point to, so the answer is null.
  EXPECT_EQ(empty.GetKeyName(), nullptr);
}

TEST(Registry, CachedNamesAnswerReadsUntilTheKeyIsOpenedAgain) {
  Registry reg = Seeded("Software\\RegCache");
  // The argument true asks for write access besides read access, which SetDword below needs.
  ASSERT_TRUE(reg.Open(true));
  DWORD level = 0;
  // Cached names are compared without regard to case.
  EXPECT_TRUE(reg.GetDword("debugloglevel", &level));
  EXPECT_EQ(level, 4u);
  EXPECT_TRUE(reg.IsValueCached(u"DEBUGLOGLEVEL"));
  ASSERT_TRUE(reg.SetDword("Later", DWORD{7}));
  DWORD later = 0;
  // The value is stored, but its name is not among those cached when the key was opened, so the
  // typed read reports it as missing.
  EXPECT_FALSE(reg.GetDword("Later", &later));
  DWORD size = 0;
  EXPECT_TRUE(reg.QueryValueSize("Later", &size));  // not subject to the cache
  EXPECT_EQ(size, 4u);
  // Close has to come first, because Open on an open object just keeps the key it has.
  reg.Close();
  ASSERT_TRUE(reg.Open());
  EXPECT_TRUE(reg.GetDword("Later", &later));
  EXPECT_EQ(later, 7u);

  // Without the cache a value can be read as soon as it is written.
  Registry uncached("Software\\RegCache", true, false);
  ASSERT_TRUE(uncached.Open(true));
  ASSERT_TRUE(uncached.SetDword("Fresh", DWORD{1}));
  EXPECT_TRUE(uncached.GetDword("Fresh", &later));
}

TEST(Registry, GetStringExpandsCutsAndChecksTheType) {
  // Fixes the variable that GetString will expand, so the result does not depend on the machine.
  setenv("SystemRoot", "/srv/windows", 1);
  Registry reg("Software\\RegString", true, false);
  ASSERT_TRUE(reg.Create());
  const char expand[] = "%SystemRoot%\\x";
  ASSERT_EQ(win::RegSetValueExA(reg.Key(), "Expand", 0, win::REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(expand), sizeof expand),
            win::ERROR_SUCCESS);
  ASSERT_TRUE(reg.SetDword("Number", DWORD{5}));
  ASSERT_TRUE(reg.SetString("Short", "abcdef"));
  // Stores exactly three bytes, leaving out the terminating zero that GetString then has to
  // supply.
  ASSERT_EQ(win::RegSetValueExA(reg.Key(), "NoTerminator", 0, win::REG_SZ,
                                reinterpret_cast<const BYTE*>("xyz"), 3),
            win::ERROR_SUCCESS);
  std::string big(600, 'b');
  ASSERT_TRUE(reg.SetString("Big", big.c_str()));

  char out[64] = "unchanged";
  EXPECT_TRUE(reg.GetString("Expand", out, sizeof out));
  EXPECT_STREQ(out, "/srv/windows\\x");
  // Size 6 leaves room for five characters and the zero. The cut applies to the expanded text and
  // still counts as success.
  EXPECT_TRUE(reg.GetString("Expand", out, 6));
  EXPECT_STREQ(out, "/srv/");
  std::strcpy(out, "unchanged");
  // A wrong type leaves the buffer untouched.
  EXPECT_FALSE(reg.GetString("Number", out, sizeof out));
  EXPECT_STREQ(out, "unchanged");
  EXPECT_TRUE(reg.GetString("Short", out, 4));
  EXPECT_STREQ(out, "abc");
  EXPECT_TRUE(reg.GetString("NoTerminator", out, sizeof out));
  EXPECT_STREQ(out, "xyz");
  EXPECT_FALSE(reg.GetString("Big", out, sizeof out));  // larger than the 512-byte read buffer
  // With its terminator the value takes 601 bytes. An output of 700 is enough to read it, while
  // with 64 the call above fails instead of cutting the text as it does for "Short".
  std::vector<char> large(700);
  EXPECT_TRUE(reg.GetString("Big", large.data(), 700));
  EXPECT_EQ(std::string(large.data()), big);
  // The answer is false although the default has been copied, so a caller can tell a stored value
  // from a fallback.
  EXPECT_FALSE(reg.GetString("Missing", out, sizeof out, "fallback text"));
  EXPECT_STREQ(out, "fallback text");
  // With size zero there is no room even for the terminator.
  EXPECT_FALSE(reg.GetString("Missing", out, 0));

  ASSERT_TRUE(reg.SetString(u"Wide", u"caf\u00e9"));
  WCHAR wide[16];
  EXPECT_TRUE(reg.GetString(u"Wide", wide, 16));
  EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
  // The size counts units here, and the default is cut like a stored text: two characters and the
  // zero.
  reg.GetString(u"Missing", wide, 3, u"default");
  EXPECT_EQ(std::u16string(wide), u"de");
  // A value written wide can be read narrow; U+00E9 arrives as the two UTF-8 bytes C3 A9.
  EXPECT_TRUE(reg.GetString("Wide", out, sizeof out));
  EXPECT_STREQ(out, "caf\xc3\xa9");
}

TEST(Registry, TypedReadsCheckTypesAndGiveDefaults) {
  Registry reg("Software\\RegTyped", true, false);
  ASSERT_TRUE(reg.Create());
  // The braces select the signed overload. GetInt must give -3 back, not a large unsigned number.
  ASSERT_TRUE(reg.SetDword("Negative", int32_t{-3}));
  ASSERT_TRUE(reg.SetDword(u"Flag", true));
  // This number has its only set bit above the low 32, so losing the upper half would read as
  // zero.
  ASSERT_TRUE(reg.SetQword("Big", uint64_t{1} << 40));
  const BYTE blob[] = {1, 2, 3};
  ASSERT_TRUE(reg.SetBinary("Blob", blob, sizeof blob));

  DWORD dword = 11;
  // The call answers false, yet the output changes from 11 to the default 42.
  EXPECT_FALSE(reg.GetDword("Missing", &dword, 42));
  EXPECT_EQ(dword, 42u);
  EXPECT_FALSE(reg.GetDword("Big", &dword));  // a QWORD is no DWORD
  int32_t integer = 0;
  EXPECT_TRUE(reg.GetInt("Negative", &integer));
  EXPECT_EQ(integer, -3);
  bool flag = false;
  EXPECT_TRUE(reg.GetBool("Flag", &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(reg.GetBool(u"Missing", &flag, false));
  EXPECT_FALSE(flag);
  uint64_t qword = 0;
  EXPECT_TRUE(reg.GetQword(u"Big", &qword));
  EXPECT_EQ(qword, uint64_t{1} << 40);
  // Types must match exactly: a DWORD is not widened to a QWORD.
  EXPECT_FALSE(reg.GetQword("Negative", &qword));

  BYTE out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  DWORD size = 0;
  EXPECT_TRUE(reg.GetBinary("Blob", out, sizeof out, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(out[2], 3);
  BYTE small[2] = {7, 7};
  // Binary data is never cut: three bytes do not fit into two, so the call fails and the buffer
  // keeps its sevens.
  EXPECT_FALSE(reg.GetBinary("Blob", small, sizeof small, &size));
  EXPECT_EQ(small[0], 7);
  EXPECT_FALSE(reg.GetBinary("Blob", small, 0, &size));
  EXPECT_FALSE(reg.GetBinary("Negative", out, sizeof out, &size));

  EXPECT_TRUE(reg.DeleteValue("Blob"));
  EXPECT_FALSE(reg.DeleteValue("Blob"));
  // Built with a valid path but never opened, so both writing and reading are refused.
  Registry closed("Software\\RegTyped", true, false);
  EXPECT_FALSE(closed.SetDword("x", DWORD{1}));
  EXPECT_FALSE(closed.GetDword("Negative", &dword));
}

TEST(Registry, MultiStringsSkipEmptyEntriesAndKeepLongOnesWhole) {
  Registry reg("Software\\RegMulti", true, false);
  ASSERT_TRUE(reg.Create());
  // An empty entry sits between "a" and "b". A reader that took the first two zeros in a row for
  // the end would lose "b".
  const char raw[] = {'a', 0, 0, 'b', 0, 0};
  ASSERT_EQ(win::RegSetValueExA(reg.Key(), "Raw", 0, win::REG_MULTI_SZ, reinterpret_cast<const BYTE*>(raw),
                                sizeof raw),
            win::ERROR_SUCCESS);
  std::vector<std::string> values;
  ASSERT_TRUE(reg.GetMultiString("Raw", values));
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));

  std::vector<std::string> written{"first", std::string(700, 'L'), "", "last"};
  ASSERT_TRUE(reg.SetMultiString("Written", written));
  // Cleared first so that the comparison sees only what this call delivers.
  values.clear();
  ASSERT_TRUE(reg.GetMultiString("Written", values));
  // The empty entry does not survive the round trip: four strings go in and three come out, the
  // long one uncut.
  EXPECT_EQ(values, (std::vector<std::string>{"first", std::string(700, 'L'), "last"}));

  std::vector<std::u16string> wide{u"x\u00e9", u"y"};
  ASSERT_TRUE(reg.SetMultiString(u"Wide", wide));
  std::vector<std::u16string> wideOut;
  ASSERT_TRUE(reg.GetMultiString(u"Wide", wideOut));
  EXPECT_EQ(wideOut, wide);

  ASSERT_TRUE(reg.SetString("Text", "t"));
  values.clear();
  // A REG_SZ is not treated as a list of one; like the missing value it fails and adds nothing.
  EXPECT_FALSE(reg.GetMultiString("Text", values));
  EXPECT_FALSE(reg.GetMultiString("Missing", values));
  EXPECT_TRUE(values.empty());
}

TEST(Registry, EnumeratesSubKeysAndValues) {
  Registry reg("Software\\RegEnum", true, false);
  ASSERT_TRUE(reg.Create());
  for (const char* sub : {"Software\\RegEnum\\Alpha", "Software\\RegEnum\\Beta"}) {
    Registry child(sub, true, false);
    ASSERT_TRUE(child.Create());
  }
  ASSERT_TRUE(reg.SetDword("V", DWORD{0x01020304}));
  DWORD count = 0;
  ASSERT_TRUE(reg.GetSubKeyCount(&count));
  EXPECT_EQ(count, 2u);
  ASSERT_TRUE(reg.GetValueCount(&count));
  EXPECT_EQ(count, 1u);

  char full[64], name[8];
  ASSERT_TRUE(reg.EnumSubKey(1, full, sizeof full, name, sizeof name));
  EXPECT_STREQ(full, "Software\\RegEnum\\Beta");
  EXPECT_STREQ(name, "Beta");
  // Each buffer is cut to its own size and the call still succeeds: 12 leaves eleven characters of
  // the path, 3 leaves two of the name.
  ASSERT_TRUE(reg.EnumSubKey(0, full, 12, name, 3));
  EXPECT_STREQ(full, "Software\\Re");
  EXPECT_STREQ(name, "Al");
  // Two sub-keys have the indexes 0 and 1, so 2 ends the enumeration.
  EXPECT_FALSE(reg.EnumSubKey(2, full, sizeof full, name, sizeof name));
  WCHAR wideFull[64];
  // A null name buffer of size zero asks for the full path alone.
  ASSERT_TRUE(reg.EnumSubKey(0, wideFull, 64, static_cast<WCHAR*>(nullptr), 0));
  EXPECT_EQ(std::u16string(wideFull), u"Software\\RegEnum\\Alpha");

  EXPECT_TRUE(reg.BuildFullPath("Leaf", full, sizeof full));
  EXPECT_STREQ(full, "Software\\RegEnum\\Leaf");
  EXPECT_FALSE(reg.BuildFullPath("Leaf", full, 0));
  Registry rootLevel(true);
  // An empty path adds no leading backslash, and a path that already ends in one, as further down,
  // gets no second.
  EXPECT_TRUE(rootLevel.BuildFullPath("Leaf", full, sizeof full));
  EXPECT_STREQ(full, "Leaf");
  Registry trailing("Software\\", true, false);
  EXPECT_TRUE(trailing.BuildFullPath(u"Leaf", wideFull, 64));
  EXPECT_EQ(std::u16string(wideFull), u"Software\\Leaf");

  Registry other(true);
  // Gives the target object both the path and an open key, so it can be used right away.
  ASSERT_TRUE(reg.OpenSubKey(1, other));
  EXPECT_EQ(other.Path(), "Software\\RegEnum\\Beta");
  EXPECT_TRUE(other.IsOpen());

  char valueName[16];
  DWORD nameSize = sizeof valueName, type = 0;
  BYTE data[8];
  // The filler makes the zero behind the data visible: four bytes are stored, so data[4] must
  // change from AA to 0.
  std::memset(data, 0xAA, sizeof data);
  // Holds the capacity on entry and the stored size on return. The added zero is not counted, so 8
  // becomes 4.
  DWORD dataSize = sizeof data;
  ASSERT_TRUE(reg.EnumValue(0, valueName, &nameSize, &type, data, &dataSize));
  EXPECT_STREQ(valueName, "V");
  EXPECT_EQ(type, win::REG_DWORD);
  EXPECT_EQ(dataSize, 4u);
  EXPECT_EQ(data[4], 0);  // a zero after the data when it fits
  WCHAR wideName[4];
  EXPECT_TRUE(reg.EnumValueName(0, wideName, 4));
  EXPECT_EQ(std::u16string(wideName), u"V");
  EXPECT_FALSE(reg.EnumValueName(1, valueName, sizeof valueName));
}

TEST(Registry, DeleteTreeRemovesEverythingAndAcceptsMissingPaths) {
  // Creating "A\\Deep" also creates A, which gives the deletion two levels to work through.
  for (const char* path : {"Software\\RegTree\\A\\Deep", "Software\\RegTree\\B", "Software\\RegTree\\C"}) {
    Registry r(path, true, false);
    ASSERT_TRUE(r.Create());
    ASSERT_TRUE(r.SetDword("x", DWORD{1}));
  }
  // With an empty path and no Open, the object serves only as a root; DeleteTree takes paths
  // relative to it.
  Registry tree(win::HKEY_CURRENT_USER, "", false);
  EXPECT_TRUE(tree.DeleteTree("Software\\RegTree"));
  Registry gone("Software\\RegTree", true, false);
  EXPECT_FALSE(gone.Open());
  EXPECT_TRUE(tree.DeleteTree(u"Software\\NeverThere"));
  ASSERT_TRUE(gone.Create());
  EXPECT_FALSE(gone.DeleteTree("Software\\RegTree"));  // refuses while a key is open
}

// Builds Source with one value and one child, then leaves parent_ open for writing. MoveKey takes
// names relative to that key and refuses on a closed object, so opening it is part of the setup.
class RegistryMove : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry source("Software\\Move\\Source", true, false);
    ASSERT_TRUE(source.Create());
    ASSERT_TRUE(source.SetString("Text", "kept"));
    Registry child("Software\\Move\\Source\\Child", true, false);
    ASSERT_TRUE(child.Create());
    ASSERT_TRUE(child.SetDword("Number", DWORD{12}));
    ASSERT_TRUE(parent_.Open(true));
  }

  // Uses a new object for each question, so the answer depends on the registry and not on the
  // state of parent_.
  static bool Exists(const char* path) {
    Registry r(path, true, false);
    return r.Open();
  }

  Registry parent_{"Software\\Move", true, false};
};

TEST_F(RegistryMove, MovesValuesAndSubKeysIntoANewKey) {
  ASSERT_TRUE(parent_.MoveKey("Source", "Target"));
  EXPECT_FALSE(Exists("Software\\Move\\Source"));
  Registry target("Software\\Move\\Target", true, false);
  ASSERT_TRUE(target.Open());
  char text[16];
  EXPECT_TRUE(target.GetString("Text", text, sizeof text));
  EXPECT_STREQ(text, "kept");
  Registry child("Software\\Move\\Target\\Child", true, false);
  ASSERT_TRUE(child.Open());
  DWORD number = 0;
  EXPECT_TRUE(child.GetDword("Number", &number));
  EXPECT_EQ(number, 12u);
  // After a move the scratch file must be gone and both privileges switched off again.
  EXPECT_FALSE(std::filesystem::exists(platform::RegistryHiveScratchFile()));
  EXPECT_FALSE(platform::IsPrivilegeEnabled("SeBackupPrivilege"));
  EXPECT_FALSE(platform::IsPrivilegeEnabled("SeRestorePrivilege"));
}

TEST_F(RegistryMove, ExistingDestinationIsLeftAndNothingMoves) {
  Registry existing("Software\\Move\\Existing", true, false);
  ASSERT_TRUE(existing.Create());
  ASSERT_TRUE(existing.SetDword("Own", DWORD{1}));
  existing.Close();
  // An existing destination is not merged into: Source keeps its child, and the destination keeps
  // its own value and gains no sub-key.
  EXPECT_FALSE(parent_.MoveKey(u"Source", u"Existing"));
  EXPECT_TRUE(Exists("Software\\Move\\Source\\Child"));
  Registry check("Software\\Move\\Existing", true, false);
  ASSERT_TRUE(check.Open());
  // Starts at 9 so that a zero can only have come from the call.
  DWORD count = 9;
  EXPECT_TRUE(check.GetSubKeyCount(&count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(check.GetDword("Own", &count));
}

TEST_F(RegistryMove, StaleScratchFileFailsTheMoveAndChangesNoKey) {
  const auto scratch = platform::RegistryHiveScratchFile();
  { std::ofstream(scratch) << "left by a crash"; }
  // A file already at the scratch path stops the move. Source stays complete, no Target is left
  // behind, and the backup privilege is off again despite the failure.
  EXPECT_FALSE(parent_.MoveKey("Source", "Target"));
  EXPECT_TRUE(Exists("Software\\Move\\Source\\Child"));
  EXPECT_FALSE(Exists("Software\\Move\\Target"));
  EXPECT_TRUE(std::filesystem::exists(scratch));  // not ours to remove
  EXPECT_FALSE(platform::IsPrivilegeEnabled("SeBackupPrivilege"));
  // Removed here so that the next move fails because of its missing source and not because of this
  // file.
  std::filesystem::remove(scratch);

  EXPECT_FALSE(parent_.MoveKey("Missing", "Target"));
  EXPECT_FALSE(Exists("Software\\Move\\Target"));
  Registry closed("Software\\Move", true, false);
  EXPECT_FALSE(closed.MoveKey("Source", "Target"));
}

TEST(Registry, SixtyFourBitViewOnlyUnderWow64) {
  Registry seed("Software\\RegView", false, false);  // HKEY_LOCAL_MACHINE, the root of Registry(mode, cache)
  ASSERT_TRUE(seed.Create());
  seed.Close();
  {
    Registry plain(win::HKEY_LOCAL_MACHINE, "Software\\RegView", false);
    // View mode 2 asks for the 64-bit view. Outside WOW64 the request has no effect, and the
    // access stays plain KEY_READ, 0x20019.
    plain.SetViewMode(2);
    ASSERT_TRUE(plain.Open());
    EXPECT_EQ(platform::RegistryKeyAccess(plain.Key()), 0x20019u);  // no WOW64, no flag
  }
  platform::OsRecord wow64;
  wow64.wow64 = true;
  // From here to the end of the test the platform reports a WOW64 process.
  platform::ScopedOsRecord scoped(wow64);
  Registry viewed(2, false);
  ASSERT_TRUE(viewed.Open("Software\\RegView"));
  // KEY_READ 0x20019 plus KEY_WOW64_64KEY 0x100.
  EXPECT_EQ(platform::RegistryKeyAccess(viewed.Key()), 0x20119u);
  viewed.Close();
  // Open without a path reuses the one given earlier. Write access turns 0x20019 into 0x2001F, and
  // the view flag adds 0x100.
  ASSERT_TRUE(viewed.Open(true));
  EXPECT_EQ(platform::RegistryKeyAccess(viewed.Key()), 0x2011Fu);
  viewed.Close();
  ASSERT_TRUE(viewed.Create());
  // Create asks for KEY_ALL_ACCESS, 0xF003F, and carries the same view flag.
  EXPECT_EQ(platform::RegistryKeyAccess(viewed.Key()), 0xF013Fu);

  Registry one(1, false);
  // Mode 1 is not kept; the object reports 0.
  EXPECT_EQ(one.ViewMode(), 0);
}

}  // namespace
