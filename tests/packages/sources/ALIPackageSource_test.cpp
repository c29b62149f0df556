/*
 * Checks how a line-based text descriptor becomes packages in the database. A test writes the
 * descriptor, makes the database choose its path for an id, runs the applications pass on a
 * source, and then looks at the package tree, the source's status and its error line. The choice
 * has to come first, because a source builds nothing for an id that is chosen from another place.
 * One database lives through a whole test, so tests that load several descriptors clear it in
 * between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "foundation/registry/RegKey.h"
#include "packages/sources/ALIPackageSource.h"
#include "packages/sources/SourceTestKit.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using srckit::Cod;
using srckit::WriteFile;

class AliSource : public ::testing::Test, public srckit::DbFixture {
 protected:
  void SetUp() override {
    folder = srckit::Folder("apps/ali");
    path = folder + "/Tool.ali";
    WriteFile(folder + "/a.cod", Cod("a"));
    WriteFile(folder + "/b.cod", Cod("b"));
    WriteFile(folder + "/Tool.DLL", Cod("tool"));
  }

  // Writes the descriptor, chooses it for `id` and runs the applications
  // pass.
  std::unique_ptr<ALIPackageSource> Load(const std::string& text, const char* id = "Tool") {
    WriteFile(path, text);
    // The text must be on disk by now, because the candidates come from the summary read out of
    // it. A text that gives no summary for the id fails here, before the load.
    Prefer(path, {id});
    auto source = std::make_unique<ALIPackageSource>(path.c_str(), 0, 0);
    // Load returns 0 for a descriptor with errors too; those show in GetStatus and GetErrorLine.
    EXPECT_EQ(source->Load(&db, PackageDB::loadApplications, nullptr), 0);
    return source;
  }

  // Null stands for no package and also for more than one, so a non-null result proves there is
  // just one.
  Package* Top() { return db.GetRoot()->GetChildCount() == 1 ? db.GetRoot()->GetChild(0) : nullptr; }

  void Device(const char* radio, const char* model) {
    auto* target = new TargetDevice(nullptr, false);
    target->Define("radio", radio);
    target->Define("model", model);
    db.SetTargetDevice(target);
  }

  std::string folder;
  std::string path;
};

TEST_F(AliSource, SummaryTakesTheFirstNameAndTheLastVersion) {
  struct Case {
    std::string text;
    int result;
    std::string id;
    std::string version;
  };
  // In the first case the blanks around the name are cut off and the component's 2.0 replaces 1.0,
  // while its name Part does not replace Tool. In the second, reading stops at the bad line, so
  // version 3 is not seen and the version stays empty. A bad line before the name gives 7, and a
  // file that ends without a name gives 12.
  const Case cases[] = {
      {"<display_name> Tool \n<version>1.0\n<component>\n<display_name>Part\n<version>2.0\n</component>\n", 0,
       "Tool", "2.0"},
      // A bad line after the name still gives the summary.
      {"<display_name>Tool\nnot a tag\n<version>3\n", 0, "Tool", ""},
      {"not a tag\n<display_name>Tool\n", 7, "", ""},
      {"<version>1\n", 12, "", ""},
      {"", 12, "", ""},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.text);
    ALIPackageSource source(path.c_str(), 0, 0);
    // The list starts with one stale entry, so a call that only appended would leave two, and a
    // failed call that did not clear it would leave one.
    std::list<PackageSummary> summaries(1);
    EXPECT_EQ(source.GetPackageSummaries(&summaries), c.result) << c.text;
    if (c.id.empty()) {
      EXPECT_TRUE(summaries.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(summaries.size(), 1u) << c.text;
    EXPECT_EQ(summaries.front().id, c.id);
    EXPECT_EQ(summaries.front().name, c.id);
    EXPECT_EQ(summaries.front().version, c.version);
    EXPECT_FALSE(summaries.front().system);
    EXPECT_EQ(source.GetStatus(), 0);
  }
  ALIPackageSource missing((folder + "/none.ali").c_str(), 0, 0);
  std::list<PackageSummary> summaries;
  EXPECT_EQ(missing.GetPackageSummaries(&summaries), 3);
  EXPECT_EQ(missing.GetStatus(), 3);
  EXPECT_EQ(missing.Load(&db, PackageDB::loadApplications, nullptr), 0);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
}

TEST_F(AliSource, OpensWithoutReadingAndKnowsItsPlace) {
  // The file does not exist, which shows that a source can be made without it and has status 0
  // until something reads.
  ALIPackageSource source((folder + "/none.ali").c_str(), 0x1234, 0x42);
  EXPECT_TRUE(source.IsValid());
  EXPECT_EQ(source.GetStatus(), 0);
  EXPECT_EQ(source.GetKind(), 1);
  EXPECT_EQ(source.GetErrorLine(), -1);
  EXPECT_EQ(source.GetSystemVersion(), 0x42u);
  EXPECT_EQ(source.GetFolder(), folder + "/");
  EXPECT_EQ(source.GetBaseName(), "none");
  EXPECT_STREQ(source.GetLocation(), (folder + "/none.ali").c_str());
  EXPECT_TRUE(source.acceptsId(0x1234));
  EXPECT_TRUE(source.acceptsId(0));
  EXPECT_FALSE(source.acceptsId(0x9999));
}

TEST_F(AliSource, NamesAndVersionOnlyLoadTheDefaultModuleFile) {
  auto source = Load("<display_name>Tool\n<version>1.2\n<description>A tool\n");
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(Top()->GetId(), "Tool");
  EXPECT_STREQ(Top()->GetText(PackageItem::kName), "Tool");
  EXPECT_STREQ(Top()->GetText(PackageItem::kVersion), "1.2");
  EXPECT_STREQ(Top()->GetText(PackageItem::kDescription), "A tool");
  EXPECT_EQ(ModuleNames(Top()), std::vector<std::string>{"tool"});
  EXPECT_EQ(kinds.asked.back(), folder + "/Tool.DLL");
  EXPECT_EQ(source->GetPackages().size(), 1u);
  EXPECT_EQ(Top()->GetSource(), source.get());
  // Packages are attached, not indexed, by the reader.
  EXPECT_EQ(db.FindPackage("Tool"), nullptr);
}

TEST_F(AliSource, OnlyTheApplicationsPassReads) {
  WriteFile(path, "<display_name>Tool\n");
  // With the package chosen, the flags are the only reason left for building nothing. The empty
  // list at the end also shows that collecting candidates asks for no Java module.
  Prefer(path, {"Tool"});
  ALIPackageSource source(path.c_str(), 0, 0);
  for (uint32_t flags : {0x1u, 0x2u, 0x3u, 0x200u}) EXPECT_EQ(source.Load(&db, flags, nullptr), 0);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_TRUE(kinds.asked.empty());
}

// Entries are kept under the file name without folder and extension, and a name already taken gets
// a number. x1.cod finds x1 in use by the second x, so a 1 is added to its own name and gives x11.
TEST_F(AliSource, FilesOfTheSameNameGetNumberedEntries) {
  srckit::Folder("apps/ali/one");
  srckit::Folder("apps/ali/two");
  WriteFile(folder + "/one/x.cod", Cod("x-one"));
  WriteFile(folder + "/two/x.cod", Cod("x-two"));
  WriteFile(folder + "/x1.cod", Cod("x1"));
  Load("<display_name>Tool\n<file>two\\x.cod\n<file>one/x.cod\n<file>x1.cod\n");
  ASSERT_NE(Top(), nullptr);
  // "x", "x1" (the second x) and "x11": byte order of the entry names.
  EXPECT_EQ(ModuleNames(Top()), (std::vector<std::string>{"x-two", "x-one", "x1"}));
}

TEST_F(AliSource, FileLinesAndTheirConditions) {
  ALIPackageSource source(path.c_str(), 0, 0);
  struct Case {
    const char* line;
    bool valid;
    uint32_t conditions;
    const char* name;
  };
  // Condition words are read in any case, with blanks around them, and join into one mask. Only
  // the last extension is cut, so b.x.dll gives b.x, and the leading dot of .profile does not
  // start an extension. An unknown word, an empty word or a missing bracket refuses the whole
  // line.
  const Case cases[] = {
      {"[mobitex, large] a.dll", true, 0x30, "a"},
      {"[ DataTac ,Small]sub\\b.x.dll", true, 0x48, "b.x"},
      {".profile", true, 0, ".profile"},
      {"[foo] a.dll", false, 0, ""},
      {"[mobitex,] a.dll", false, 0, ""},
      {"[] a.dll", false, 0, ""},
      {"[mobitex a.dll", false, 0, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ModuleFileEntry> entry = parseFileLine(source, c.line);
    ASSERT_EQ(entry != nullptr, c.valid) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->conditions, c.conditions) << c.line;
    EXPECT_EQ(entry->name, c.name) << c.line;
  }
  EXPECT_EQ(parseFileLine(source, "[small] sub\\b.dll")->path, folder + "/sub/b.dll");
}

TEST_F(AliSource, ParseErrorsKeepTheirStatusAndLine) {
  struct Case {
    std::string text;
    int status;
    int line;
  };
  const Case cases[] = {
      {"<display_name>Tool\n\n<bogus>x\n", 8, 3},
      {"<display_name>Tool\n< display_name>x\n", 8, 2},
      {"<display_name>Tool\n<file>[foo] a.cod\n", 9, 2},
      {"<display_name>Tool\nplain text\n", 7, 2},
      {"<display_name>Tool\n<>\n", 7, 2},
      {"<display_name>Tool\n<file>a.cod\n<component>\n<display_name>P\n</component>\n\n", 11, 6},
      {"<display_name>Tool\n<component>\n<display_name>P\n</component>\n<file>b.cod\n", 11, 5},
  };
  for (const Case& c : cases) {
    db.Clear();
    auto source = Load(c.text);
    EXPECT_EQ(source->GetStatus(), c.status) << c.text;
    EXPECT_EQ(source->GetErrorLine(), c.line) << c.text;
    EXPECT_EQ(db.GetRoot()->GetChildCount(), 0) << c.text;
    // Nothing made for a package that was not kept stays in the database.
    EXPECT_TRUE(db.GetPackageFiles().empty()) << c.text;
    EXPECT_TRUE(source->GetPackages().empty()) << c.text;
  }
}

TEST_F(AliSource, TagsAreReadInAnyCase) {
  Load("<DISPLAY_NAME>Tool\n<File>a.cod\n");
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(ModuleNames(Top()), std::vector<std::string>{"a"});
}

TEST_F(AliSource, ALongLineEndsTheFile) {
  // The tag has 13 characters, so 499 letters make a line of 512.
  const std::string longLine = "<description>" + std::string(512 - 13, 'd');
  auto source = Load("<display_name>Tool\n<file>a.cod\n" + longLine + "\n<bogus>\n");
  // Reading stops at the long line as if the file ended there: bogus after it gives no error 8,
  // and the package is built from the lines before.
  EXPECT_EQ(source->GetStatus(), 0);
  ASSERT_NE(Top(), nullptr);
  EXPECT_STREQ(Top()->GetText(PackageItem::kDescription), "");
  // One character less is read.
  db.Clear();
  // One letter is left out: 13 + 498 = 511 characters, which still fit.
  source = Load("<display_name>Tool\n<file>a.cod\n" + longLine.substr(0, 13) + longLine.substr(14) + "\n");
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(std::string(Top()->GetText(PackageItem::kDescription)).size(), 512u - 14);
}

TEST_F(AliSource, ComponentsBecomeChildPackages) {
  for (const char* end : {"</component>\n", "</component>"}) {
    db.Clear();
    auto source = Load(std::string("<display_name>Tool\n<file>a.cod\n<component>\n<display_name>First\n"
                                   "<file>b.cod\n</component>\n<component>\n<display_name>Second\n<file>a.cod\n") +
                       end);
    EXPECT_EQ(source->GetStatus(), 0) << end;
    ASSERT_NE(Top(), nullptr) << end;
    EXPECT_EQ(ChildIds(Top()), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(ModuleNames(Top()->GetChild(0)), std::vector<std::string>{"b"});
    // Components are complete, and listed, before their package.
    ASSERT_EQ(source->GetPackages().size(), 3u);
    EXPECT_EQ(source->GetPackages().back(), Top());
  }
}

TEST_F(AliSource, TwoDisplayNamesBuildNothing) {
  WriteFile(path, "<display_name>Tool\n<display_name>Other\n<file>a.cod\n");
  ALIPackageSource source(path.c_str(), 0, 0);
  std::list<PackageSummary> summaries;
  ASSERT_EQ(source.GetPackageSummaries(&summaries), 0);
  EXPECT_EQ(summaries.front().id, "Tool");
  Prefer(path, {summaries.front().id.c_str()});
  // Tool is chosen from this very file, yet the load leaves no package and no error either.
  source.Load(&db, PackageDB::loadApplications, nullptr);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_EQ(source.GetStatus(), 0);
}

TEST_F(AliSource, MissingModuleFiles) {
  // The only file gives no module.
  auto source = Load("<display_name>Tool\n<file>gone.cod\n");
  EXPECT_EQ(source->GetStatus(), 10);
  EXPECT_EQ(source->GetErrorText(), folder + "/gone.cod");
  EXPECT_EQ(Top(), nullptr);
  // An unconditional file among others gives none: the files made before
  // it go too.
  db.Clear();
  source = Load("<display_name>Tool\n<file>a.cod\n<file>b.cod\n<file>c-gone.cod\n");
  EXPECT_EQ(source->GetStatus(), 10);
  EXPECT_EQ(Top(), nullptr);
  EXPECT_TRUE(db.GetPackageFiles().empty());
  // A conditional one beside another is passed over.
  db.Clear();
  // No device is set, so the mobitex condition passes and the missing file is the only reason to
  // skip the entry.
  source = Load("<display_name>Tool\n<file>a.cod\n<file>[mobitex] gone.cod\n");
  EXPECT_EQ(source->GetStatus(), 0);
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(ModuleNames(Top()), std::vector<std::string>{"a"});
}

TEST_F(AliSource, ConditionsAgainstTheDevice) {
  struct Case {
    const char* radio;
    const char* model;
    std::vector<std::string> modules;
    int status;
  };
  // Model 950 counts as large and 850 does not, so mobitex with 850 keeps only a.cod and datatac
  // with 950 only b.cod. With neither file left there is no package, and the status is 4, not the
  // 10 of a missing file.
  const Case cases[] = {
      {"mobitex", "950", {"a", "b"}, 0},
      {"mobitex", "850", {"a"}, 0},
      {"datatac", "950", {"b"}, 0},
      {"datatac", "850", {}, 4},
  };
  for (const Case& c : cases) {
    db.Clear();
    Device(c.radio, c.model);
    auto source = Load("<display_name>Tool\n<file>[mobitex] a.cod\n<file>[large] b.cod\n");
    EXPECT_EQ(source->GetStatus(), c.status) << c.radio << c.model;
    if (c.modules.empty()) {
      EXPECT_EQ(Top(), nullptr);
    } else {
      ASSERT_NE(Top(), nullptr);
      EXPECT_EQ(ModuleNames(Top()), c.modules) << c.radio << c.model;
    }
  }
  // The screen size applies to every file of the package, and a file
  // that fails it is skipped; without a device everything passes.
  db.Clear();
  Device("mobitex", "850");
  Load("<display_name>Tool\n<screen_size>LARGE\n<file>a.cod\n<file>b.cod\n");
  EXPECT_EQ(Top(), nullptr);
  db.Clear();
  db.SetTargetDevice(nullptr);
  Load("<display_name>Tool\n<screen_size>large\n<file>[datatac] a.cod\n");
  ASSERT_NE(Top(), nullptr);
}

TEST_F(AliSource, ScreenModelListsAreSettings) {
  RegKey key(win::HKEY_CURRENT_USER, ScreenModelLists::kSettingsKey, true, win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetString("LargeScreenModels", "7100|7130"));
  ScreenModelLists lists = ScreenModelLists::Read();
  EXPECT_EQ(lists.large, "7100|7130");
  EXPECT_EQ(lists.small, ScreenModelLists::kDefaultSmall);
  TargetDevice device(nullptr, false);
  device.Define("model", "7130");
  EXPECT_TRUE(PassesConditions(&device, ModuleFileEntry::kLargeScreen, lists));
  // The same device fails here because the built-in list of large models does not have 7130.
  EXPECT_FALSE(PassesConditions(&device, ModuleFileEntry::kLargeScreen, ScreenModelLists()));
  EXPECT_FALSE(PassesConditions(&device, ModuleFileEntry::kSmallScreen, lists));
  // Other bits of the mask do nothing.
  EXPECT_TRUE(PassesConditions(&device, 0x80 | 0x800, lists));
  EXPECT_TRUE(PassesConditions(nullptr, 0xFF8, lists));
}

TEST_F(AliSource, APackageNotChosenFromThisFileIsNotBuilt) {
  WriteFile(path, "<display_name>Tool\n<file>a.cod\n");
  ChooseLocation(folder + "/other.ali", {"Tool"});
  ALIPackageSource source(path.c_str(), 0, 0);
  source.Load(&db, PackageDB::loadApplications, nullptr);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_EQ(source.GetStatus(), 0);
  EXPECT_TRUE(kinds.asked.empty());
  // The path is compared without regard to case.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ChooseLocation(upper, {"Tool"});
  // The same source loads again, now that the newer choice for Tool has replaced the one for
  // other.ali.
  source.Load(&db, PackageDB::loadApplications, nullptr);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 1);
}

}  // namespace
