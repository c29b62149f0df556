/*
 * Turns small XML descriptors into packages and checks the tree, flags, texts and files that
 * result. The fixture writes module files to disk, opens a descriptor over them and marks that
 * descriptor as the chosen one for given top-level ids; a load then walks the applications and
 * libraries and fills the shared database. A target device, where a test needs one, has to be set
 * before the load, because conditions such as a model attribute are compared with it while
 * elements are read.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "packages/sources/SourceTestKit.h"
#include "packages/sources/XMLPackageSource.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;
using srckit::Cod;
using srckit::Logged;
using srckit::WriteFile;

class AlxLoad : public ::testing::Test, public srckit::DbFixture {
 protected:
  // The file a.cod exists in three folders with three module names: "a", "one-a" and "two-a". A
  // module name in a result therefore tells which folder the file was taken from.
  void SetUp() override {
    folder = srckit::Folder("apps/load");
    srckit::Folder("apps/load/one");
    srckit::Folder("apps/load/two");
    for (const char* name : {"a", "b", "c", "d"}) WriteFile(folder + "/" + name + ".cod", Cod(name));
    WriteFile(folder + "/one/a.cod", Cod("one-a"));
    WriteFile(folder + "/two/a.cod", Cod("two-a"));
    WriteFile(folder + "/two/b.cod", Cod("two-b"));
  }

  // Opens the descriptor and chooses it for `ids`.
  XMLPackageSource& Open(const std::string& text, std::initializer_list<const char*> ids) {
    path = WriteFile(folder + "/app.alx", text);
    source = std::make_unique<XMLPackageSource>(path.c_str(), 0, 0, 0);
    // Status is checked before any load, so a descriptor that does not parse is reported with its
    // text here rather than as an empty tree later.
    EXPECT_EQ(source->GetStatus(), 0) << text;
    Prefer(path, ids);
    return *source;
  }

  int LoadApplications(uint32_t extra = 0, const std::atomic<bool>* cancel = nullptr) {
    return source->Load(&db, PackageDB::loadApplications | extra, cancel);
  }

  // Answers null for an index past the end, so tests can assert on the pointer before they use it.
  Package* Top(int index = 0) {
    return index < db.GetRoot()->GetChildCount() ? db.GetRoot()->GetChild(index) : nullptr;
  }

  std::string folder;
  std::string path;
  std::unique_ptr<XMLPackageSource> source;
};

TEST_F(AlxLoad, EveryNameInEveryFolder) {
  // Two names in two folders make four lookups. Only one/b.cod does not exist, hence three files
  // and a missing count of 1. The copies of a.cod and b.cod beside the descriptor are not used
  // once directories are named.
  Open("<loader><application id=\"p\"><directory>one</directory><directory>two</directory>"
       "<fileset Java=\"1.2\" JVMLevel=\"none\" LangId=\"0x409\"><files>\n a.cod,  b.cod\n</files>"
       "<self-destruct model=\"9000\">false</self-destruct><self-destruct>TRUE</self-destruct></fileset>"
       "</application></loader>",
       {"p"});
  auto* device = new TargetDevice(nullptr, false);
  // Model 8700 makes the self-destruct entry for model 9000 inapplicable, so the unconditional
  // "TRUE" decides. Letter case does not matter in that value.
  device->Define("model", "8700");
  db.SetTargetDevice(device);
  ASSERT_EQ(LoadApplications(), 0);
  Package* p = Top();
  ASSERT_NE(p, nullptr);
  // Names outer, folders inner: a in one and two, then b in one and two.
  EXPECT_EQ(ModuleNames(p), (std::vector<std::string>{"one-a", "two-a", "two-b"}));
  EXPECT_EQ(p->GetMissingFileCount(), 1);
  EXPECT_EQ(db.GetPackageFiles().size(), 3u);
  PackageFile* file = p->GetModule(0);
  // "1.2" is packed with the major part in the upper 16 bits and the minor part in the lower: 1 *
  // 0x10000 + 2 = 0x10002. The "none" of the other level becomes 0.
  EXPECT_EQ(file->GetValue(4), 0x10002);
  EXPECT_EQ(file->GetValue(5), 0);
  EXPECT_EQ(file->GetValue(6), 0x409);
  EXPECT_TRUE(file->GetModulePtr(0)->IsSelfDestruct());
  EXPECT_EQ(db.FindPackage("p"), p);
  EXPECT_EQ(source->GetPackages().size(), 1u);
}

TEST_F(AlxLoad, FileNameLists) {
  struct Case {
    const char* files;
    std::vector<std::string> modules;
    int missing;
  };
  // Blanks, line breaks and commas separate names. A doubled comma between names and a trailing
  // comma add nothing, but a leading comma or an empty text yields one empty name, which counts as
  // a missing file.
  const Case cases[] = {
      {"a.cod b.cod,,c.cod", {"a", "b", "c"}, 0},
      {", a.cod", {"a"}, 1},
      {"", {}, 1},
      {"a.cod ,", {"a"}, 0},
      {"\n\t a.cod\r\n\tb.cod \n", {"a", "b"}, 0},
      {" caf\xc3\xa9.cod\n\n b.cod ", {"b"}, 1},
  };
  for (const Case& c : cases) {
    // A package left from the previous round would still be the first child and would be the one
    // Top() returns.
    db.Clear();
    Open(std::string("<loader><application id=\"p\"><fileset><files>") + c.files +
             "</files><files>d.cod</files></fileset></application></loader>",
         {"p"});
    LoadApplications();
    Package* p = Top();
    ASSERT_NE(p, nullptr) << c.files;
    std::vector<std::string> expected = c.modules;
    // The second files element holds d.cod in each round, which shows that an odd first list does
    // not stop the following one from being read.
    expected.push_back("d");
    EXPECT_EQ(ModuleNames(p), expected) << c.files;
    EXPECT_EQ(p->GetMissingFileCount(), c.missing) << c.files;
  }
}

TEST_F(AlxLoad, AutoversionCountsModuleVersions) {
  std::string files;
  for (int i = 0; i < 3; ++i) {
    WriteFile(folder + "/n" + std::to_string(i) + ".cod", Cod("n" + std::to_string(i), "4.2.0.9"));
    WriteFile(folder + "/t" + std::to_string(i) + ".cod", Cod("t" + std::to_string(i), "4.2.0.10"));
    files += " n" + std::to_string(i) + ".cod t" + std::to_string(i) + ".cod";
  }
  Open("<loader><system><application id=\"s\"><version>%_appsVersion%</version><fileset><files>" + files +
           "</files></fileset></application></system></loader>",
       {"s"});
  db.SetTargetDevice(new TargetDevice(nullptr, false));
  LogCapture log;
  ASSERT_EQ(source->Load(&db, PackageDB::loadSystemApplications, nullptr), 0);
  // The tie of 3 to 3 goes to 4.2.0.10. The count in brackets is the winner's modules over the
  // modules looked at.
  EXPECT_TRUE(Logged(log, 20, "Autoversion for \"s\" is 4.2.0.10 (3/6 modules)"));
  // The one computed version is stored on the device under two names.
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_appsVersion"), "4.2.0.10");
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_driftwhaleVersion"), "4.2.0.10");
  Package* s = Top();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->HasFlag(PackageItem::kSystem));
  EXPECT_TRUE(s->HasFlag(PackageItem::kRequired));
  // The system flag reaches the package's modules as well as the package.
  EXPECT_TRUE(s->GetModule(0)->HasFlag(PackageItem::kSystem));
}

TEST_F(AlxLoad, FlagsAndTheirDefaults) {
  Open("<loader>"
       "<library id=\"lib\"><fileset><files>a.cod</files></fileset></library>"
       "<library id=\"shown\"><hidden model=\"9000\">true</hidden><hidden>False</hidden>"
       "<fileset><files>b.cod</files></fileset></library>"
       "<application id=\"app\"><required>yes</required><recommended>true</recommended>"
       "<apptype>system_independent</apptype><fileset><files>c.cod</files></fileset></application>"
       "<application id=\"sys\" syslangid=\"0x409\"><apptype>driftwhale_system</apptype><required>false</required>"
       "<parameters><RAMBlocks1K> 12x</RAMBlocks1K><RAMBlocks4K model=\"9000\">3</RAMBlocks4K>"
       "<MinFileSysSectors>-4</MinFileSysSectors></parameters>"
       "<fileset><files>d.cod</files></fileset></application>"
       "</loader>",
       {"lib", "shown", "app", "sys"});
  auto* device = new TargetDevice(nullptr, false);
  device->Define("model", "8700");
  db.SetTargetDevice(device);
  // The device is in place by now, so the values limited to model 9000 are skipped and the
  // unconditional ones, or the defaults, apply.
  ASSERT_EQ(LoadApplications(), 0);
  Package* lib = db.FindPackage("lib");
  Package* shown = db.FindPackage("shown");
  Package* app = db.FindPackage("app");
  Package* sys = db.FindPackage("sys");
  // Stops here on a package that was not made, before the pointers are used below.
  ASSERT_TRUE(lib && shown && app && sys);
  // No hidden element is given for this library, so hidden is its default. The other library turns
  // it off with "False".
  EXPECT_TRUE(lib->HasFlag(PackageItem::kHidden));
  EXPECT_TRUE(lib->HasFlag(PackageItem::kLibrary));
  EXPECT_TRUE(lib->GetModule(0)->HasFlag(PackageItem::kHidden));
  EXPECT_FALSE(shown->HasFlag(PackageItem::kHidden));
  // "yes" does not count as true, unlike the "true" of the recommended element.
  EXPECT_FALSE(app->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(app->HasFlag(PackageItem::kRecommended));
  EXPECT_TRUE(app->HasFlag(PackageItem::kSelfUpgrade));
  EXPECT_FALSE(app->HasFlag(PackageItem::kSystem));
  EXPECT_TRUE(sys->HasFlag(PackageItem::kSystem));
  // An explicit false wins over the system type, which by itself makes an application required, as
  // the nested "core" application further down shows.
  EXPECT_FALSE(sys->HasFlag(PackageItem::kRequired));
  EXPECT_EQ(sys->GetValue(7), 0x409);
  // Leading blanks are skipped and reading stops at the first character that is no digit, so "
  // 12x" gives 12.
  EXPECT_EQ(sys->GetValue(8), 12);
  // The one value given here is for another model, so -1 remains as the mark for not set. The -4
  // of the next check is kept as written and not turned into that mark.
  EXPECT_EQ(sys->GetValue(9), -1);
  EXPECT_EQ(sys->GetValue(10), -4);
  // Libraries come after applications.
  EXPECT_EQ(ChildIds(), (std::vector<std::string>{"app", "sys", "lib", "shown"}));
}

TEST_F(AlxLoad, TextsLanguagesAndInheritance) {
  Open("<loader><application id=\"p\"><name>Parent</name><vendor>Maker</vendor><version>2.0</version>"
       "<copyright>(c)</copyright>"
       "<language langid=\"0x40c\"><name>Parent FR</name><description></description></language>"
       "<language><vendor>Default maker</vendor></language>"
       "<fileset><files>a.cod</files></fileset>"
       "<application id=\"child\"><description>Mine</description><fileset><files>b.cod</files></fileset>"
       "</application></application></loader>",
       {"p"});
  ASSERT_EQ(LoadApplications(), 0);
  Package* p = Top();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->GetText(PackageItem::kName), "Parent");
  EXPECT_STREQ(p->GetTextForLanguage(PackageItem::kName, 0x40c), "Parent FR");
  // A language without an id writes the default texts.
  EXPECT_STREQ(p->GetText(PackageItem::kVendor), "Default maker");
  // The empty description belongs to language 0x40c. The default one was never given and still
  // reads as an empty string, not as null.
  EXPECT_STREQ(p->GetText(PackageItem::kDescription), "");
  ASSERT_EQ(p->GetChildCount(), 1);
  Package* child = p->GetChild(0);
  EXPECT_STREQ(child->GetText(PackageItem::kName), "child");
  EXPECT_STREQ(child->GetText(PackageItem::kVendor), "Default maker");
  EXPECT_STREQ(child->GetText(PackageItem::kVersion), "2.0");
  EXPECT_STREQ(child->GetText(PackageItem::kCopyright), "(c)");
  EXPECT_STREQ(child->GetText(PackageItem::kDescription), "Mine");
  EXPECT_EQ(db.FindPackage("child"), child);
  // Children are listed before their parent.
  EXPECT_EQ(source->GetPackages().front(), child);
}

TEST_F(AlxLoad, NestedRequiredApplicationMakesItsParentRequired) {
  Open("<loader><application id=\"p\"><fileset><files>a.cod b.cod</files></fileset>"
       "<application id=\"core\"><apptype>driftwhale_system</apptype><fileset><files>c.cod</files></fileset>"
       "</application><application id=\"extra\"><fileset><files>d.cod</files></fileset></application>"
       "</application></loader>",
       {"p"});
  ASSERT_EQ(LoadApplications(), 0);
  Package* p = Top();
  ASSERT_NE(p, nullptr);
  // The nested system application is required by default, and that spreads up to its parent and
  // the parent's own modules. It does not spread sideways to "extra".
  EXPECT_TRUE(p->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(p->GetModule(0)->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(p->GetModule(1)->HasFlag(PackageItem::kRequired));
  EXPECT_FALSE(db.FindPackage("extra")->HasFlag(PackageItem::kRequired));
}

TEST_F(AlxLoad, OnlyTheChosenFileLoadsATopLevelPackage) {
  Open("<loader><application id=\"p\"><fileset><files>a.cod</files></fileset>"
       "<application id=\"q\"><fileset><files>b.cod</files></fileset></application></application>"
       "<application id=\"q\"><fileset><files>c.cod</files></fileset></application></loader>",
       {"p"});
  // Moves the choice for q to another descriptor, while p stays with this one. The same id then
  // appears twice in the document, once nested and once at the top.
  ChooseLocation(folder + "/elsewhere.alx", {"q"});
  LogCapture log;
  ASSERT_EQ(LoadApplications(), 0);
  EXPECT_EQ(ChildIds(), std::vector<std::string>{"p"});
  // The nested q is not checked against the choice.
  EXPECT_EQ(ChildIds(Top()), std::vector<std::string>{"q"});
  EXPECT_EQ(ModuleNames(Top()->GetChild(0)), std::vector<std::string>{"b"});
  int considered = 0;
  for (const std::string& text : log.Texts()) considered += text == "Considering package \"q\"";
  // Both q elements are considered. The top one is then passed over before it becomes a package,
  // which is why no discard line follows.
  EXPECT_EQ(considered, 2);
  EXPECT_FALSE(Logged(log, 20, "Discarding empty package \"q\""));
  XMLPackageSource& alx = *source;
  DirectorySet directories(folder);
  qorXML::qi_ptr<qorXML::xmlNodeList> apps = alx.GetDocument()->getElementsByTagName(qor::QORString(u"application"));
  // Elements are counted in document order: p is 0, the nested q is 1 and the top-level q is 2.
  qorXML::qi_ptr<qorXML::xmlElement> topQ(apps->item(2).get());
  // Preset to a real package so that the null below proves the call wrote to it.
  Package* out = Top();
  // Not being the chosen file is no error: the status is 0 and the null result is the sole sign
  // that nothing was made.
  EXPECT_EQ(alx.loadPackage(&db, nullptr, topQ.get(), directories, 0, &out, nullptr), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(AlxLoad, EmptyPackagesAreDiscardedAndTheirSiblingsStay) {
  Open("<loader><application id=\"p\"><fileset><files>a.cod</files></fileset>"
       "<application id=\"gone\"><fileset><files>x.cod y.cod</files></fileset></application>"
       "<application id=\"kept\"><fileset><files>b.cod</files></fileset></application></application>"
       "<application id=\"empty\"/></loader>",
       {"p", "empty"});
  LogCapture log;
  ASSERT_EQ(LoadApplications(), 0);
  // Neither x.cod nor y.cod exists, so "gone" ends with no modules, just like "empty", which names
  // no files.
  EXPECT_TRUE(Logged(log, 20, "Discarding empty package \"gone\""));
  EXPECT_TRUE(Logged(log, 20, "Discarding empty package \"empty\""));
  // The count covers nested packages: a.cod from p itself and b.cod from "kept".
  EXPECT_TRUE(Logged(log, 20, "Retaining package \"p\" (2 modules)"));
  EXPECT_EQ(ChildIds(), std::vector<std::string>{"p"});
  EXPECT_EQ(ChildIds(Top()), std::vector<std::string>{"kept"});
  // Discarding also takes the package out of the lookup by id, not just out of the tree.
  EXPECT_EQ(db.FindPackage("gone"), nullptr);
  EXPECT_EQ(source->GetPackages().size(), 2u);
}

TEST_F(AlxLoad, DependenciesParentIdsAndDeviceRequirements) {
  Open("<loader><application id=\"p\" model=\"8700\"><parent>suite</parent>"
       "<requires id=\"base\" version=\"1.0\"/><requires id=\"never\" model=\"9000\"/>"
       "<fileset model=\"9000\"><files>a.cod</files></fileset>"
       "<fileset><directory model=\"9000\">one</directory><directory>two</directory><files>b.cod</files></fileset>"
       "</application><application id=\"other\" model=\"9000\"><fileset><files>c.cod</files></fileset>"
       "</application></loader>",
       {"p", "other"});
  auto* device = new TargetDevice(nullptr, false);
  // Each element marked for model 9000 drops out on its own: a dependency, a fileset, a directory
  // and a whole application. The rest of p loads as if they were not there.
  device->Define("model", "8700");
  db.SetTargetDevice(device);
  LogCapture log;
  ASSERT_EQ(LoadApplications(), 0);
  EXPECT_EQ(ChildIds(), std::vector<std::string>{"p"});
  EXPECT_TRUE(Logged(log, 20, "\"application (other)\" "));
  Package* p = Top();
  // The parent id is recorded as text. No package "suite" exists, and p still sits at the top
  // level.
  EXPECT_STREQ(p->GetParentId(), "suite");
  ASSERT_EQ(p->GetDependencies().size(), 1u);
  EXPECT_EQ(p->GetDependencies()[0].id, "base");
  EXPECT_EQ(p->GetDependencies()[0].version, "1.0");
  // With the first directory and the first fileset gone, b.cod is looked up in one folder.
  EXPECT_EQ(ModuleNames(p), std::vector<std::string>{"two-b"});
}

TEST_F(AlxLoad, IndexDataIsRecordedOnPackagesAndFiles) {
  Open("<loader><application id=\"p\" radio=\"mobitex\"><directory model=\"8700\">one</directory>"
       "<fileset langid=\"7\" color=\"red\"><files>a.cod</files></fileset></application></loader>",
       {"p"});
  ASSERT_EQ(LoadApplications(PackageDB::recordIndexData), 0);
  Package* p = Top();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->GetAttributes(), nullptr);
  // No device is set here, so the conditions filter nothing and are merely recorded.
  EXPECT_EQ(p->GetAttributes()->count("radio"), 1u);
  const PackageItem::AttributeMap* attributes = p->GetModule(0)->GetAttributes();
  ASSERT_NE(attributes, nullptr);
  // A module collects attributes from both the directory and the fileset that led to it. The
  // language id stays out, as it has a value slot of its own.
  EXPECT_EQ(attributes->count("model"), 1u);
  EXPECT_EQ(attributes->count("color"), 1u);
  EXPECT_EQ(attributes->count("langid"), 0u);
  // Without the flag nothing is recorded.
  db.Clear();
  // The same source can be loaded again once the database is cleared.
  ASSERT_EQ(LoadApplications(), 0);
  EXPECT_EQ(Top()->GetAttributes(), nullptr);
  EXPECT_EQ(Top()->GetModule(0)->GetAttributes(), nullptr);
}

TEST_F(AlxLoad, CancellingStopsBeforeAnythingIsMade) {
  Open("<loader><system><osfiles/><application id=\"s\"/></system>"
       "<application id=\"p\"><fileset><files>a.cod</files></fileset></application></loader>",
       {"p", "s"});
  // Set before the load begins, so the result shows what happens at the first check rather than
  // halfway through.
  std::atomic<bool> cancel{true};
  LogCapture log;
  EXPECT_EQ(source->Load(&db, 0x7, &cancel), 14);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  // No file was looked at either.
  EXPECT_TRUE(kinds.asked.empty());
  EXPECT_FALSE(Logged(log, 20, "Considering package"));
  // The load gives up before it reaches the system element, so the message of that step is absent.
  EXPECT_FALSE(Logged(log, 20, "Cancelling loadSystem operation"));
  // One package asked for while cancelled says so.
  DirectorySet directories(folder);
  qorXML::qi_ptr<qorXML::xmlNodeList> apps =
      source->GetDocument()->getElementsByTagName(qor::QORString(u"application"));
  // Index 0 is the system application s, so p is at 1.
  qorXML::qi_ptr<qorXML::xmlElement> p(apps->item(1).get());
  EXPECT_EQ(source->loadPackage(&db, nullptr, p.get(), directories, 0, nullptr, &cancel), 14);
  EXPECT_TRUE(Logged(log, 20, "Cancelling package \"p\""));
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
}

TEST_F(AlxLoad, BrokenSourcesAnswerTheirStatus) {
  WriteFile(folder + "/bad.alx", "<?xml version=\"1.0\"?><loader/>");
  XMLPackageSource bad((folder + "/bad.alx").c_str(), 0, 0, 0);
  // The two failures stay distinguishable: 6 for the descriptor written above, 3 for a file that
  // does not exist. In both cases the tree is left untouched.
  EXPECT_EQ(bad.Load(&db, 0x7, nullptr), 6);
  XMLPackageSource missing((folder + "/none.alx").c_str(), 0, 0, 0);
  EXPECT_EQ(missing.Load(&db, 0x7, nullptr), 3);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
}

TEST_F(AlxLoad, SystemApplicationsPassUsesTheCurrentDevice) {
  Open("<loader><system><osfiles/>"
       "<application id=\"s\" model=\"8700\"><fileset><files>a.cod</files></fileset></application>"
       "<application id=\"t\" model=\"9000\"><fileset><files>b.cod</files></fileset></application>"
       "<library id=\"l\"><fileset><files>c.cod</files></fileset></library></system>"
       "<application id=\"top\"><fileset><files>d.cod</files></fileset></application></loader>",
       {"s", "t", "l", "top"});
  auto* device = new TargetDevice(nullptr, false);
  device->Define("model", "8700");
  db.SetTargetDevice(device);
  ASSERT_EQ(source->Load(&db, PackageDB::loadSystemApplications, nullptr), 0);
  // Model 9000 rules out t, and "top" lies outside the system element, which this pass does not
  // leave.
  EXPECT_EQ(ChildIds(), (std::vector<std::string>{"s", "l"}));
  EXPECT_TRUE(db.FindPackage("s")->HasFlag(PackageItem::kSystem));
  EXPECT_FALSE(db.FindPackage("l")->HasFlag(PackageItem::kSystem));
  // With the system software flag the applications come only with an OS.
  db.Clear();
  // The osfiles element is empty, so no OS can be found and even s, which matched before, is not
  // loaded. The status is still 0.
  ASSERT_EQ(source->Load(&db, PackageDB::loadSystemSoftware | PackageDB::loadSystemApplications, nullptr), 0);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
}

}  // namespace
