/*
 * Checks how licensee descriptions are read from disk and which of them are offered. LicenseeTree
 * writes folders that each hold a licensee.xml; BuiltInLicenseeInfo parses one such file, and
 * BuiltInLicenseeInfoManager scans the base folder and keeps the valid results. The manager holds
 * one entry per id, sorted by ascending id, and answers lookups by hardware id. The folders must
 * be complete before either object is built, because the tests inspect the results straight after
 * construction. Errors are seen through a LogCapture that is created before the parsing starts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "device_config/LogCapture.h"
#include "programmers/licensee/BuiltInLicenseeInfo.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"
#include "programmers/licensee/LicenseeTree.h"

using licensee_test::Licensee;
using licensee_test::LicenseeTree;

namespace {

// Looks for the text anywhere within a captured line, so callers can check the telling part of a
// message without its full wording.
bool Logged(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.Texts())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(BuiltInLicenseeInfoManager, KeepsTheNewestVersionPerIdWhateverTheFolderOrder) {
  for (bool newerFirst : {true, false}) {
    LicenseeTree tree;
    // Each round starts with an empty root, so that folders from the previous round cannot add to
    // the count.
    std::filesystem::remove_all(tree.Root());
    tree.Add({.folder = "a", .version = newerFirst ? "1.1" : "1.0", .variant = "", .name = "a"});
    tree.Add({.folder = "b", .version = newerFirst ? "1.0" : "1.1", .variant = "", .name = "b"});
    BuiltInLicenseeInfoManager manager(tree.Base().c_str());
    ASSERT_EQ(manager.GetCount(), 1);
    EXPECT_EQ(manager.GetAt(0)->version.Text(), "1.1");
    // Both descriptions share one id, so the path is what tells which folder won: "a" when it
    // holds 1.1, otherwise "b".
    EXPECT_EQ(manager.GetAt(0)->descriptionPath, tree.Folder(newerFirst ? "a" : "b") + "/licensee.xml");
  }
}

TEST(BuiltInLicenseeInfoManager, EqualVersionsKeepTheFirstFolder) {
  LicenseeTree tree;
  tree.Add({.folder = "a", .variant = ""});
  tree.Add({.folder = "b", .variant = ""});
  BuiltInLicenseeInfoManager manager(tree.Base().c_str());
  ASSERT_EQ(manager.GetCount(), 1);
  EXPECT_EQ(manager.GetAt(0)->descriptionPath, tree.Folder("a") + "/licensee.xml");
  // With one entry, index 0 is the only valid one; an index past the end or below zero gives null.
  EXPECT_EQ(manager.GetAt(1), nullptr);
  EXPECT_EQ(manager.GetAt(-1), nullptr);
}

TEST(BuiltInLicenseeInfo, ReadsHardwareListsAndDropsZero) {
  LicenseeTree tree;
  // The list mixes a comma with a space and a semicolon as separators, and its numbers are
  // hexadecimal without a prefix. The 0 is dropped, so a lookup for hardware 0 finds no support.
  const std::string folder = tree.Add({.folder = "a", .hardware = "8C001003, 8C0A0003;0", .variant = ""});
  BuiltInLicenseeInfo info((folder + "/licensee.xml").c_str());
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.supportedHardware, (std::set<uint32_t>{0x8C001003, 0x8C0A0003}));
  EXPECT_TRUE(info.SupportsHardware(0x8C0A0003));
  EXPECT_FALSE(info.SupportsHardware(0));
  EXPECT_EQ(info.id, 0x8C001003u);
  EXPECT_EQ(info.vendorListPath, folder + "/vendor.xml");
}

TEST(BuiltInLicenseeInfo, WithoutSupportedHardwareIsInvalidAndDropped) {
  LicenseeTree tree;
  const std::string folder = tree.AddWithText(
      {.folder = "a", .variant = ""},
      "<licenseeInfo version=\"1.0\"><licensee id=\"1\"><deviceProgrammer>lic.so</deviceProgrammer></licensee>"
      "</licenseeInfo>");
  // The id is still read from an invalid description, so a filled id does not mean that the entry
  // can be used. The manager leaves such an entry out.
  BuiltInLicenseeInfo info((folder + "/licensee.xml").c_str());
  EXPECT_FALSE(info.valid);
  EXPECT_EQ(info.id, 1u);
  EXPECT_TRUE(info.vendorListPath.empty());
  EXPECT_EQ(BuiltInLicenseeInfoManager(tree.Base().c_str()).GetCount(), 0);
}

TEST(BuiltInLicenseeInfo, AnythingBeforeTheRootIsASemanticError) {
  LogCapture log;
  LicenseeTree tree;
  const std::string body = LicenseeTree::Description({});
  for (const std::string& prefix : {std::string("<?xml version=\"1.0\"?>"), std::string("<!-- licensee -->")}) {
    const std::string folder = tree.AddWithText({.folder = "a", .variant = ""}, prefix + body);
    BuiltInLicenseeInfo info((folder + "/licensee.xml").c_str());
    EXPECT_FALSE(info.valid) << prefix;
  }
  EXPECT_TRUE(Logged(log, "Semantic error in \"" + tree.Folder("a") + "/licensee.xml\": deviceProgrammer is not defined"));
  // The same body without a prefix is valid, which pins the failures above on what precedes the
  // root element; even an XML declaration is enough to cause them.
  const std::string folder = tree.AddWithText({.folder = "a", .variant = ""}, body);
  EXPECT_TRUE(BuiltInLicenseeInfo((folder + "/licensee.xml").c_str()).valid);
}

TEST(BuiltInLicenseeInfo, BrokenFilesAreLoggedAndTheScanGoesOn) {
  LogCapture log;
  LicenseeTree tree;
  // "a" breaks off with open elements and is a syntax error; "b" is well formed but has no
  // licensee and is a semantic one. Only "c" reaches the list, so neither failure ends the scan.
  tree.AddWithText({.folder = "a", .variant = ""}, "<licenseeInfo version=\"1.0\"><licensee id=\"5\">");
  tree.AddWithText({.folder = "b", .variant = ""}, "<licenseeInfo version=\"1.0\"/>");
  tree.Add({.folder = "c", .id = "7", .variant = ""});
  BuiltInLicenseeInfoManager manager(tree.Base().c_str());
  ASSERT_EQ(manager.GetCount(), 1);
  EXPECT_EQ(manager.GetAt(0)->id, 7u);
  bool syntax = false;
  // The syntax message must start the line and have priority 1. The column number is left open and
  // only the text around it is compared.
  for (const LogCapture::Line& line : log.Lines())
    if (line.text.find("Syntax error in \"" + tree.Folder("a") + "/licensee.xml\": line 1, column ") == 0 &&
        line.text.find(".  Reason: ") != std::string::npos && line.priority == 1)
      syntax = true;
  EXPECT_TRUE(syntax);
  EXPECT_TRUE(Logged(log, "Semantic error in \"" + tree.Folder("b") + "/licensee.xml\":  <licenseeInfo>"));
  EXPECT_FALSE(BuiltInLicenseeInfo((tree.Root() + "/missing/licensee.xml").c_str()).valid);
  EXPECT_TRUE(Logged(log, "Error creating xml document: " + tree.Root() + "/missing/licensee.xml"));
}

TEST(BuiltInLicenseeInfoManager, FindsTheLowerIdAndKeepsHighIdsApart) {
  LicenseeTree tree;
  // The ids are read as hexadecimal with or without "0x" and ordered as unsigned numbers. A signed
  // comparison would put 0x80000001 and 0x90000000 before 0x7FFFFFFF.
  tree.Add({.folder = "a", .id = "0x90000000", .hardware = "8C001003", .variant = ""});
  tree.Add({.folder = "b", .id = "80000001", .hardware = "8C001003 8C0A0003", .variant = ""});
  tree.Add({.folder = "c", .id = "0x7FFFFFFF", .hardware = "8C0B0003", .variant = ""});
  BuiltInLicenseeInfoManager manager(tree.Base().c_str());
  ASSERT_EQ(manager.GetCount(), 3);
  EXPECT_EQ(manager.GetAt(0)->id, 0x7FFFFFFFu);
  EXPECT_EQ(manager.GetAt(1)->id, 0x80000001u);
  EXPECT_EQ(manager.GetAt(2)->id, 0x90000000u);
  ASSERT_NE(manager.findLicensee(0x8C001003), nullptr);
  // Hardware 8C001003 is listed by both "a" and "b". The lower id wins, although "a" comes first
  // by folder name.
  EXPECT_EQ(manager.findLicensee(0x8C001003)->id, 0x80000001u);
  EXPECT_EQ(manager.findLicensee(0x8C0B0003)->id, 0x7FFFFFFFu);
  EXPECT_EQ(manager.findLicensee(0x8C0C0003), nullptr);
}

TEST(BuiltInLicenseeInfoManager, WithoutABaseFolderOnlyTheLoaderProgramHasLicensees) {
  // The test program is not called Loader.
  EXPECT_EQ(BuiltInLicenseeInfoManager(nullptr).GetCount(), 0);
}

struct PathCase {
  const char* text;
  const char* expected;  // relative to the licensee folder; null: refused
  bool allowOutside;
};

class LicenseePluginPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(LicenseePluginPaths, AreBoundToTheLicenseeFolder) {
  const PathCase& c = GetParam();
  LogCapture log;
  // The setting is written in each case, also as 0, so that a case which allows outside paths
  // cannot influence another one.
  licensee_test::SetDword("LicenseeAllowOutsidePaths", c.allowOutside ? 1 : 0);
  LicenseeTree tree;
  const std::string folder = tree.Add({.folder = "acme", .programmer = c.text, .variant = ""});
  BuiltInLicenseeInfo info((folder + "/licensee.xml").c_str());
  if (c.expected) {
    EXPECT_TRUE(info.valid);
    // An expected value with a leading slash is taken as it stands; any other is joined to the
    // licensee folder.
    const std::string expected = c.expected[0] == '/' ? std::string(c.expected) : folder + "/" + c.expected;
    EXPECT_EQ(info.programmerPath, expected);
  } else {
    // A refused path makes the whole description invalid and not just the programmer path, so the
    // manager does not list the licensee either.
    EXPECT_FALSE(info.valid);
    EXPECT_TRUE(info.programmerPath.empty());
    EXPECT_TRUE(Logged(log, "deviceProgrammer"));
    EXPECT_EQ(BuiltInLicenseeInfoManager(tree.Base().c_str()).GetCount(), 0);
  }
}

// Backslashes become slashes, and "lic.dll" in any case turns into "liblic.so". Dots are resolved
// before the check: ".\sub\..\lic.DLL" ends inside the folder, while "sub/../../x.so" starts
// inside and ends above it. A drive letter or a leading backslash counts as absolute. "/opt/x.so"
// appears twice and passes only with outside paths allowed.
INSTANTIATE_TEST_SUITE_P(Table, LicenseePluginPaths,
                         ::testing::Values(PathCase{"plugin\\lic.so", "plugin/lic.so", false},
                                           PathCase{"lic.dll", "liblic.so", false},
                                           PathCase{".\\sub\\..\\lic.DLL", "liblic.so", false},
                                           PathCase{"..\\..\\x.so", nullptr, false},
                                           PathCase{"sub/../../x.so", nullptr, false},
                                           PathCase{"/opt/x.so", nullptr, false},
                                           PathCase{"D:\\lic.dll", nullptr, false},
                                           PathCase{"\\opt\\x.so", nullptr, false},
                                           PathCase{"/opt/x.so", "/opt/x.so", true}));

TEST(LicenseePluginPath, ALinkLeadingOutsideIsRefused) {
  LogCapture log;
  LicenseeTree tree;
  const std::string outside = licensee_test::Home() + "/elsewhere";
  std::filesystem::create_directories(outside);
  // The file really exists, so the refusal below cannot be put down to a missing target.
  licensee_test::WriteText(outside + "/lic.so", "not a library");
  const std::string folder = tree.Add({.folder = "acme", .programmer = "link/lic.so", .variant = ""});
  // As text, "link/lic.so" stays within the folder; only following the link shows that it leads
  // out. The link must exist before the description is parsed.
  std::filesystem::create_directory_symlink(outside, folder + "/link");
  BuiltInLicenseeInfo info((folder + "/licensee.xml").c_str());
  EXPECT_FALSE(info.valid);
  EXPECT_TRUE(info.programmerPath.empty());
  // A file link leading out is refused the same way.
  std::filesystem::create_symlink(outside + "/lic.so", folder + "/direct.so");
  const std::string again = tree.Add({.folder = "acme", .programmer = "direct.so", .variant = ""});
  EXPECT_FALSE(BuiltInLicenseeInfo((again + "/licensee.xml").c_str()).valid);
}

}  // namespace
