/*
 * Checks how content on a device that the desktop does not know is carried through a load.
 * PreserveDeviceModules goes through the groups of a DeviceConfig and builds preserved packages
 * linked to their parents; SelectPreservedItems hangs them into the tree;
 * BuildResultingDeviceConfig and WriteAlxFile then read the outcome. The calls build on each other
 * in that order, and the first needs a target device, which SetUp provides. Further tests pair
 * device modules with package files and expand text macros.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/database/ChoiceTestKit.h"
#include "packages/database/PackageTestKit.h"
#include "packages/sources/XMLPackageSource.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"
#include "xml/qorXML.h"

namespace {

using choicekit::Group;
using choicekit::Offer;
using choicekit::OfferingSource;
using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::KitModule;
using pkgkit::Module;
using qorXML::qi_ptr;

// The extra {{0, 1}} argument is the one difference from Plain, and it makes the module count as
// over-the-air.
std::shared_ptr<KitModule> Ota(const char* name) { return Module(DeviceModule::kJava, name, "1.0", {{0, 1}}); }
std::shared_ptr<KitModule> Plain(const char* name) { return Module(DeviceModule::kJava, name, "1.0"); }

// A Java module file holding sibling modules of one base name.
class SiblingModule : public KitModule {
 public:
  SiblingModule(const char* name, const char* base) : KitModule(DeviceModule::kJava, name) {
    isSibling_ = true;
    siblingBaseName_ = base;
  }
};

// LOADER_HOME must be set for the tests that write files, as getenv gives null otherwise.
std::string Home() { return std::getenv("LOADER_HOME"); }

qor::QORString ChildText(qorXML::xmlNode* node, const char16_t* name) {
  qi_ptr<qorXML::xmlNode> child = node->selectSingleNode(qor::QORString(name));
  return child ? child->text() : qor::QORString(u"<none>");
}

// True for folders as well as files, as stat succeeds on both.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class PreservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as a member because a test below expects the resulting configuration to hand back this
    // same object as its OS module.
    os = Module(DeviceModule::kArm, "net_qor_os", "4.2.0.1");
    // Without a target device PreserveDeviceModules gives 0 and text macros stay unexpanded; tests
    // below check both with a second database.
    db.SetTargetDevice(new TargetDevice(new PackageFile(&db, os, nullptr), true));
  }
  // Packages go while the test's sources still exist.
  void TearDown() override { db.Clear(); }

  bool Logged(LogCapture& log, const std::string& text) {
    for (const std::string& line : log.Texts()) {
      if (line == text) return true;
    }
    return false;
  }
  // The ids come in the order of the container, so the expected lists below are written in
  // alphabetical order.
  std::vector<std::string> Preserved() {
    std::vector<std::string> names;
    for (const auto& [name, item] : db.GetPreservedItems()) names.push_back(name);
    return names;
  }

  pkgkit::InCom com;
  OfferingSource normal{"/apps/a.alx", {}, 0};
  std::shared_ptr<KitModule> os;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  DeviceConfig config;
};

// With no group on the device there is nothing to rebuild a package from, so the result is 0 and
// the log names the over-the-air modules. plain gets no line.
TEST_F(PreservationTest, WithoutGroupsOverTheAirModulesAreOnlyReported) {
  config.AddModule(Ota("ota1"));
  config.AddModule(Plain("plain"));
  config.AddModule(Ota("ota2"));
  LogCapture log;
  EXPECT_EQ(db.PreserveDeviceModules(&config), 0);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                "DeviceModule \"ota1\" can be preserved as it is an OTA module and has no info on desktop",
                "DeviceModule \"ota2\" can be preserved as it is an OTA module and has no info on desktop"}));
  // The group added next holds an over-the-air module, but without a target device the result is
  // still 0.
  PackageDB noTarget{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  config.AddModuleGroup(Group("net.app", {"ota1"}));
  EXPECT_EQ(noTarget.PreserveDeviceModules(&config), 0);
}

TEST_F(PreservationTest, WhichGroupsArePreserved) {
  for (const char* name : {"ota", "ota2", "plain", "loose"}) {
    config.AddModule(std::string(name) == "plain" ? Plain(name) : Ota(name));
  }
  // For a net.qor group, one module that is not over-the-air is enough to refuse it, unless its
  // type is "NonSystem". com.other.mixed has the same modules and passes because of its name.
  config.AddModuleGroup(Group("net.qor.allota", {"ota", "ota2"}));
  config.AddModuleGroup(Group("net.qor.mixed", {"ota", "plain"}));
  config.AddModuleGroup(Group("net.qor.typed", {"ota", "plain"}, {}, 0, "NonSystem"));
  config.AddModuleGroup(Group("com.other.mixed", {"ota", "plain"}));
  // Here the type decides: the one module is over-the-air, yet "SystemDependent" gets the group
  // refused.
  config.AddModuleGroup(Group("net.qor.system", {"ota"}, {}, 0, "SystemDependent"));
  config.AddModuleGroup(Group("empty"));
  // Listing nothing but modules the device lacks gets a group refused, while an empty list, as in
  // the group above, does not.
  config.AddModuleGroup(Group("ghosts", {"nowhere", "nothing"}));
  Package* desktop = AddPackage(db, "net.desktop");
  AddFile(db, desktop, Plain("plainpkg"));
  // A desktop package has this id, so the group is known there and is not preserved.
  config.AddModuleGroup(Group("net.desktop", {"ota"}));
  LogCapture log;
  EXPECT_EQ(db.PreserveDeviceModules(&config), 4);
  EXPECT_EQ(Preserved(),
            (std::vector<std::string>{"com.other.mixed", "empty", "net.qor.allota", "net.qor.typed"}));
  EXPECT_TRUE(Logged(log, "ModuleGroup \"net.qor.mixed\" cannot be preserved as it's a non-OTA net.qor app"));
  EXPECT_TRUE(Logged(log, "ModuleGroup \"net.qor.system\" cannot be preserved as it's a system specific app"));
  EXPECT_TRUE(Logged(log, "ModuleGroup \"ghosts\" cannot be preserved as all of its modules are non-existent on the "
                          "device"));
  EXPECT_TRUE(Logged(log, "ModuleGroup \"empty\" can be preserved"));
  // loose is in no group, so it is reported but no package is built for it.
  EXPECT_TRUE(Logged(log, "DeviceModule \"loose\" can be preserved as it neither has info on desktop nor belongs to a "
                          "group on device"));
}

TEST_F(PreservationTest, ThePlatformPairOrABacklevelDiscardDecidesMixedMakerGroups) {
  config.AddModule(Ota("ota"));
  config.AddModule(Plain("plain"));
  config.AddModule(Plain("core"));
  // With this group and the next one on the device, net.qor.typed is refused, although a group of
  // the same name, type and modules was preserved in the test above.
  config.AddModuleGroup(Group("net.qor.platform", {"core"}));
  config.AddModuleGroup(Group("net.qor.driftwhale", {"core"}));
  config.AddModuleGroup(Group("net.qor.typed", {"ota", "plain"}, {}, 0, "NonSystem"));
  config.AddModuleGroup(Group("net.qor.old", {"ota", "plain"}));
  // net.qor.old is a desktop package the device holds in a newer version.
  Package* old = AddPackage(db, "net.qor.old");
  AddFile(db, old, Plain("plain"), Module(DeviceModule::kJava, "plain", "2.0"));
  old->SetSource(&normal);
  db.SetCandidate(PackageCandidate(Offer("net.qor.old"), "/apps/a.alx"));
  // Must run first: it discards net.qor.old as backlevel, 1.0 against 2.0 on the device, and that
  // entry is what lets the mixed group be preserved.
  db.MatchPackagesToGroups(&config);
  ASSERT_EQ(db.GetBackLevelDiscards().count("net.qor.old"), 1u);
  db.PreserveDeviceModules(&config);
  EXPECT_EQ(Preserved(), std::vector<std::string>{"net.qor.old"});
}

TEST_F(PreservationTest, ChildrenLinkUnderPreservedParentsAndOrphansGo) {
  config.AddModule(Ota("p"));
  config.AddModule(Ota("c"));
  config.AddModuleGroup(Group("parent", {"p"}));
  // 0x4 makes this a child, and the first dependency names its parent; lib is an ordinary
  // dependency, and its absence does not matter.
  config.AddModuleGroup(Group("child", {"c"}, {"parent", "lib"}, 0x4));
  config.AddModuleGroup(Group("orphan", {"c"}, {"missing"}, 0x4));
  // The child bit without a dependency gives a null parent id. The group is preserved all the
  // same, at the top level.
  config.AddModuleGroup(Group("nullparent", {"c"}, {}, 0x4));
  // Neither of this pair can be placed, as its parent waits for it in turn; self below is the
  // shortest such loop.
  config.AddModuleGroup(Group("loop1", {}, {"loop2"}, 0x4));
  config.AddModuleGroup(Group("loop2", {}, {"loop1"}, 0x4));
  config.AddModuleGroup(Group("self", {}, {"self"}, 0x4));
  LogCapture log;
  EXPECT_EQ(db.PreserveDeviceModules(&config), 3);
  EXPECT_EQ(Preserved(), (std::vector<std::string>{"child", "nullparent", "parent"}));
  EXPECT_TRUE(Logged(log, "Cannot re-construct orphan package \"orphan\" as it has a parent \"missing\" that is not "
                          "orphan"));
  EXPECT_TRUE(Logged(log, "Orphan package \"nullparent\" has a parent with null ID"));
  Package* parent = db.FindPreservedItem("parent");
  Package* child = db.FindPreservedItem("child");
  EXPECT_EQ(child->GetParentPackage(), parent);
  // A loop of parents is cut where it would close, and what hangs below
  // that point goes with it.
  EXPECT_TRUE(Logged(log, "Cannot re-construct orphan package \"loop2\" as it has a parent \"loop1\" that is not "
                          "orphan"));
  EXPECT_EQ(db.FindPreservedItem("loop1"), nullptr);
  EXPECT_EQ(db.FindPreservedItem("self"), nullptr);
  // A dropped package must take its files along, so none may still point to orphan.
  for (PackageFile* file : db.GetPackageFiles()) {
    if (file->GetParent()) {
      EXPECT_NE(std::string(file->GetParent()->GetText(PackageItem::kId)), "orphan");
    }
  }

  // This call hangs the preserved packages into the tree. parent and nullparent go under the root
  // and child stays under parent, so the root gets two children for three items.
  EXPECT_EQ(db.SelectPreservedItems(), 3);
  EXPECT_TRUE(db.ArePreservedItemsListed());
  EXPECT_EQ(parent->GetParent(), db.GetRoot());
  EXPECT_EQ(child->GetParentPackage(), parent);
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 2);
  EXPECT_EQ(db.FindItem("child"), child);
  std::vector<std::string> names;
  db.CollectPackageNames(&names, true);
  EXPECT_EQ(names.size(), 3u);

  // A second call gives the same set, built afresh.
  const size_t files = db.GetPackageFiles().size();
  // This replaces the packages of the first call, so the pointers parent and child must not be
  // used past this point.
  EXPECT_EQ(db.PreserveDeviceModules(&config), 3);
  EXPECT_EQ(Preserved(), (std::vector<std::string>{"child", "nullparent", "parent"}));
  EXPECT_EQ(db.GetPackageFiles().size(), files);
  // The new set stays out of the tree until it is selected again.
  EXPECT_EQ(db.GetRoot()->GetChildCount(), 0);
  EXPECT_FALSE(db.ArePreservedItemsListed());
  // Gives the number of items even though none is listed at this point.
  EXPECT_EQ(db.DeselectPreservedItems(), 3);
  // Removes the packages together with their files.
  db.DiscardPreservedItems();
  EXPECT_TRUE(db.GetPreservedItems().empty());
  EXPECT_TRUE(db.GetPackageFiles().empty());
}

TEST_F(PreservationTest, ResultingConfigurationOfTheLoad) {
  config.AddModule(Ota("kept"));
  config.AddModuleGroup(Group("keep", {"kept"}));
  config.AddModuleGroup(Group("drop", {"kept"}));
  ASSERT_EQ(db.PreserveDeviceModules(&config), 2);
  db.SelectPreservedItems();
  // Deselected, so its group is missing from the result. The module kept is still there because
  // the group keep lists it too.
  db.FindPreservedItem("drop")->SetSelected(false);

  Package* app = AddPackage(db, "net.app");
  AddFile(db, app, Plain("shared"));
  // The same name twice gives one module in the result.
  AddFile(db, app, Plain("shared"));
  PackageFile* english = AddFile(db, app, Plain("english"));
  // Value 6 is the language of a file. This one is left out as long as 0x0409 is not a language of
  // the load.
  english->SetValue(6, 0x0409);
  Package* language = AddPackage(db, "net.lang");
  // Value 7 makes this a language pack; once it is selected, 0x040c becomes a language of the
  // result.
  language->SetValue(7, 0x040c);
  AddFile(db, language, Plain("lang"));
  language->SetSelected(true);
  app->SetSelected(true);
  PackageFile* jvm = AddFile(db, language, Plain("jvm"));
  // Value 5 comes out as the JVM level of the result, 3.
  jvm->SetValue(5, 3);
  // The jvm file was added after its package had been selected, so the selection is worked out
  // anew before building.
  db.RefreshSelection();

  DeviceConfig result;
  db.BuildResultingDeviceConfig(&result);
  EXPECT_EQ(result.GetLanguageCodes(), std::vector<uint32_t>{0x040c});
  std::vector<std::string> modules;
  for (const DeviceConfig::ModulePtr& module : result.GetModules()) modules.emplace_back(module->GetName());
  // Preserved modules come first in the module list, whereas the preserved group comes last in the
  // group list.
  EXPECT_EQ(modules, (std::vector<std::string>{"kept", "shared", "lang", "jvm"}));
  std::vector<std::string> groups;
  for (const DeviceConfig::GroupPtr& group : result.GetModuleGroups()) groups.emplace_back(group->GetName());
  EXPECT_EQ(groups, (std::vector<std::string>{"net.app", "net.lang", "keep"}));
  // This is the device's own group object, not a rebuilt record.
  EXPECT_EQ(result.GetModuleGroups()[2], config.GetModuleGroups()[0]);
  EXPECT_EQ(result.GetOSModule().get(), os.get());
  uint32_t level = 0;
  EXPECT_TRUE(result.GetParameter(DeviceConfig::kJVMLevel, &level));
  EXPECT_EQ(level, 3u);

  // Moving the pack from 0x040c to 0x0409 lets english in. The same result object is passed again,
  // and english ends up last.
  language->SetValue(7, 0x0409);
  db.RefreshSelection();
  db.BuildResultingDeviceConfig(&result);
  EXPECT_EQ(result.GetModules().back()->GetName(), std::string("english"));
  // The configuration holds on to its modules and groups after the
  // database let them go.
  db.Clear();
  EXPECT_STREQ(result.GetModuleGroups()[0]->GetName(), "net.app");
  EXPECT_STREQ(result.GetModules()[0]->GetName(), "kept");
}

TEST_F(PreservationTest, DeviceModulesAreMatchedToModuleFiles) {
  Package* app = AddPackage(db, "net.app");
  PackageFile* plain = AddFile(db, app, Plain("mod"));
  // The name big-1 is not on the device, but the base name big is, and that is what gets matched.
  PackageFile* siblings = AddFile(db, app, std::make_shared<SiblingModule>("big-1", "big"));
  PackageFile* system = AddFile(db, app, Module(DeviceModule::kArm, "net_qor_os", "4.2.0.2"));
  PackageFile* missing = AddFile(db, app, Plain("absent"));
  auto first = Plain("mod");
  config.AddModule(first);
  config.AddModule(Plain("big"));
  // No package file stands for this module, so matching has to pass it over.
  auto radio = Module(DeviceModule::kVandrel, "radio");
  config.AddModule(radio);
  // The device's OS module has no name of its own.
  auto deviceOs = Module(DeviceModule::kArm, "", "4.2.0.1");
  config.SetOSModule(deviceOs);
  db.MatchDeviceModules(&config);
  EXPECT_EQ(plain->GetModulePtr(1), first.get());
  EXPECT_STREQ(siblings->GetModulePtr(1)->GetName(), "big");
  EXPECT_EQ(system->GetModulePtr(1), deviceOs.get());
  EXPECT_EQ(missing->GetModulePtr(1), nullptr);
}

TEST_F(PreservationTest, PreservedItemsAreWrittenAsAnApplicationDescriptor) {
  const std::string path = Home() + "/preserved.alx";
  // Having nothing to write counts as success, and no file is made.
  EXPECT_TRUE(db.WriteAlxFile(path.c_str()));
  EXPECT_FALSE(Exists(path));

  config.AddModule(Ota("a"));
  // This name already has the extension: the file list below turns a into a.cod but leaves b.cod
  // as it is.
  config.AddModule(Ota("b.cod"));
  config.AddModule(Ota("c"));
  MorrowkitModuleGroup* raw = MorrowkitModuleGroup::Create("net.kept", 0);
  raw->AddModule("a");
  raw->AddModule("b.cod");
  raw->AddNameIn(0, "Kept");
  raw->AddNameIn(0x0409, "Kept US");
  config.AddModuleGroup(DeviceConfig::ShareGroup(raw));
  config.AddModuleGroup(Group("net.kid", {"c"}, {"net.kept"}, 0x4));
  // A selected language pack makes 0x0409 a language of the device.
  Package* pack = AddPackage(db, "net.lang");
  pack->SetValue(7, 0x0409);
  pack->SetSelected(true);
  ASSERT_EQ(db.PreserveDeviceModules(&config), 2);
  db.SelectPreservedItems();
  // The writer makes a language element per device language, so 0x040c gets one although the group
  // has no French name.
  db.SetLanguages({0x0409, 0x040c});
  ASSERT_TRUE(db.WriteAlxFile(path.c_str()));

  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  ASSERT_EQ(document->load(qor::QORString(path.c_str())), qorXML::xmlSuccess);
  qi_ptr<qorXML::xmlElement> loader = document->documentElement();
  ASSERT_TRUE(loader);
  EXPECT_EQ(loader->getAttribute(qor::QORString(u"version")), qor::QORString(u"1.0"));
  qi_ptr<qorXML::xmlNodeList> applications = document->getElementsByTagName(qor::QORString(u"application"));
  ASSERT_EQ(applications->length(), 2);
  // The search by tag name finds nested elements too, in document order: the parent first, then
  // the child inside it.
  qi_ptr<qorXML::xmlElement> kept(applications->item(0));
  EXPECT_EQ(kept->getAttribute(qor::QORString(u"id")), qor::QORString(u"net.kept"));
  EXPECT_EQ(ChildText(kept.get(), u"name"), qor::QORString(u"Kept"));
  qi_ptr<qorXML::xmlNodeList> languages = kept->selectNodes(qor::QORString(u"language"));
  ASSERT_EQ(languages->length(), 2);
  EXPECT_EQ(qi_ptr<qorXML::xmlElement>(languages->item(0))->getAttribute(qor::QORString(u"langid")),
            qor::QORString(u"0x0409"));
  EXPECT_EQ(qi_ptr<qorXML::xmlElement>(languages->item(1))->getAttribute(qor::QORString(u"langid")),
            qor::QORString(u"0x040c"));
  EXPECT_EQ(ChildText(languages->item(0).get(), u"name"),
            qor::QORString(u"Kept US"));
  qi_ptr<qorXML::xmlNode> files = kept->selectSingleNode(qor::QORString(u"fileset/files"));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->text(), qor::QORString(u"\r\na.cod\r\nb.cod\r\n"));
  qi_ptr<qorXML::xmlElement> kid(applications->item(1));
  EXPECT_EQ(kid->getAttribute(qor::QORString(u"id")), qor::QORString(u"net.kid"));
  // The parent is expressed by nesting: the child's element lies directly inside that of net.kept.
  EXPECT_EQ(qi_ptr<qorXML::xmlElement>(kid->parentNode())->getAttribute(qor::QORString(u"id")),
            qor::QORString(u"net.kept"));

  // The descriptor reads back as a descriptor source.
  XMLPackageSource reread(path.c_str(), 0, 0, 0);
  EXPECT_EQ(reread.GetStatus(), 0);
  std::list<PackageSummary> summaries;
  EXPECT_EQ(reread.GetPackageSummaries(&summaries), 0);
  // The nested child gives no summary of its own.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries.front().id, "net.kept");
  EXPECT_EQ(summaries.front().name, "Kept");

  const std::string unwritable = Home() + "/no-such-folder/x.alx";
  // The folder does not exist, so saving fails and the failure reaches the caller as false.
  EXPECT_FALSE(db.WriteAlxFile(unwritable.c_str()));
  EXPECT_FALSE(Exists(unwritable));
  // A package without an id cannot be written.
  Package nameless(&db, nullptr);
  qi_ptr<qorXML::xmlDocument> scratch = qorXML::createDocument();
  qi_ptr<qorXML::xmlElement> root = scratch->appendChildElement(qor::QORString(u"loader"));
  EXPECT_FALSE(packagedb::writeApplicationElement(root.get(), &db, &nameless));
}

TEST_F(PreservationTest, TextMacros) {
  // Defined on the target device, which is where macros other than the version are looked up.
  db.GetTargetDevice()->Define("_flashSize", "64M");
  struct Case {
    const char16_t* text;
    const char* version;
    const char16_t* expanded;
    bool changed;
  } cases[] = {
      {u"v%_appsVersion%", "4.2.0.1", u"v4.2.0.1", true},
      {u"%_appsVersion:V3%", "4.2.0.1", u"4.2", true},
      {u"%_appsVersion:V03%", "4.2.0.1", u"4.2.0", true},
      {u"%_appVersion:V2%", "4.0.0.0", u"4", true},
      {u"%_appsVersion:X%", "4.0.0.0", u"4.0.0.0", true},
      {u"%_flashSize% free", nullptr, u"64M free", true},
      {u"100%% sure", nullptr, u"100%% sure", false},
      {u"50%", nullptr, u"50%", false},
      {u"%unknown% and %_flashSize%", nullptr, u"%unknown% and 64M", true},
      {u"%unknown%_flashSize%", nullptr, u"%unknown64M", true},
      {u"", nullptr, u"", false},
  };
  for (const Case& c : cases) {
    qor::QORString out;
    // The result tells whether something was replaced; out receives the text in either case.
    EXPECT_EQ(db.ExpandText(&out, qor::QORString(c.text), c.version), c.changed);
    EXPECT_EQ(out, qor::QORString(c.expanded));
  }
  // With no target device there are no definitions, so the text is copied through unchanged.
  PackageDB noTarget{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  qor::QORString out;
  EXPECT_FALSE(noTarget.ExpandText(&out, qor::QORString(u"%_flashSize%"), nullptr));
  EXPECT_EQ(out, qor::QORString(u"%_flashSize%"));

  Package* app = AddPackage(db, "net.app");
  app->SetText(PackageItem::kName, qor::QORString("App for %_appsVersion:V2%"));
  app->SetTextForLanguage(PackageItem::kDescription, qor::QORString("Needs %_flashSize%"), 0x0409);
  app->ResolveTextReferences(&db, "4.7.1.3");
  EXPECT_STREQ(app->GetText(PackageItem::kName), "App for 4.7");
  EXPECT_STREQ(app->GetTextForLanguage(PackageItem::kDescription, 0x0409), "Needs 64M");
}

}  // namespace
