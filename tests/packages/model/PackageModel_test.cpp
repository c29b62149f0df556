/*
 * Builds small trees of packages and files in a PackageDB and checks how selection, marks, flags,
 * texts and values travel through them. The kit's AddPackage and AddFile register each object with
 * the database, and the calls under test then read or change that shared state. Several calls
 * write as well as answer: RefreshState levels the files of a package, and Mark follows
 * dependencies into other packages. Expectations inside a test therefore build on the state left
 * by the lines before them, and their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packages/database/PackageTestKit.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageDependency;
using packagedb::PackageFile;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::KitModule;
using pkgkit::Module;

// GoogleTest builds a new fixture for each test, so every test starts with its own database and
// ids such as "p" can be used again.
class PackageModelTest : public ::testing::Test {
 protected:
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0x0409, nullptr};
};

TEST_F(PackageModelTest, RefreshStateFollowsFilesAndChildren) {
  // With no file and no child to vote, the state is 1, not 0.
  Package* empty = AddPackage(db, "empty");
  EXPECT_EQ(empty->RefreshState(&db), 1);

  // Language files of a package without a system language are chosen by
  // the database's languages and do not vote.
  Package* languages = AddPackage(db, "languages");
  // Value 6 is the file's language. The database has no language 0x0c at this point, so the
  // selected file neither counts nor keeps its selection: RefreshState writes 0 back into it.
  PackageFile* french = AddFile(db, languages, Module(DeviceModule::kJava, "fr"));
  french->SetValue(6, 0x0c);
  french->SetSelected(true);
  EXPECT_EQ(languages->RefreshState(&db), 1);
  EXPECT_EQ(french->GetSelection(), 0);
  // With nothing else to vote, the files end deselected either way.
  db.SetLanguages({0x0c});
  EXPECT_EQ(languages->RefreshState(&db), 1);
  EXPECT_EQ(french->GetSelection(), 0);

  // One unselected file without a language is a vote for 0, unlike the empty package above.
  Package* idle = AddPackage(db, "idle");
  AddFile(db, idle, Module(DeviceModule::kJava, "idle"));
  EXPECT_EQ(idle->RefreshState(&db), 0);

  // One file on and one off gives 1, not a partial state, and RefreshState then selects the other
  // file too.
  Package* mixed = AddPackage(db, "mixed");
  PackageFile* on = AddFile(db, mixed, Module(DeviceModule::kJava, "on"));
  PackageFile* off = AddFile(db, mixed, Module(DeviceModule::kJava, "off"));
  on->SetSelected(true);
  EXPECT_EQ(mixed->RefreshState(&db), 1);
  EXPECT_EQ(off->GetSelection(), 1);

  // The same mix under a parent whose child gives 0: partly selected.
  off->SetSelected(false);
  // The state 2 needs the child: its only file is unselected, so it gives 0 while the parent's own
  // files give 1. The parent's files are still levelled to 1, so "off" is selected again although
  // the package as a whole is only partly so.
  Package* child = AddPackage(db, "mixed.child", mixed);
  AddFile(db, child, Module(DeviceModule::kJava, "child"));
  EXPECT_EQ(mixed->RefreshState(&db), 2);
  EXPECT_EQ(off->GetSelection(), 1);
}

// Each package needs the other, so Mark has to stop at a package it has already reached instead of
// going round for ever. A null version accepts any version of "b".
TEST_F(PackageModelTest, DependencyCycleMarksBothAndEnds) {
  Package* a = AddPackage(db, "a");
  Package* b = AddPackage(db, "b");
  a->AddDependency(PackageDependency("b", nullptr));
  b->AddDependency(PackageDependency("a", "1.0"));
  EXPECT_TRUE(a->Mark(&db));
  EXPECT_TRUE(a->IsMarked());
  EXPECT_TRUE(b->IsMarked());
  EXPECT_TRUE(a->GetDependencies()[0].resolved);
  EXPECT_TRUE(b->GetDependencies()[0].resolved);
  // Unmark also takes back the resolved state of the dependencies, not just the mark.
  a->Unmark();
  EXPECT_FALSE(a->GetDependencies()[0].resolved);

  // A dependency on an id that the database does not hold makes Mark fail, and the package then
  // reports it as unresolved.
  Package* lonely = AddPackage(db, "lonely");
  lonely->AddDependency(PackageDependency("missing", nullptr));
  EXPECT_FALSE(lonely->Mark(&db));
  EXPECT_TRUE(lonely->HasUnresolvedDependency(&db));
}

TEST_F(PackageModelTest, SelectionReachesSubtreeDownAndAncestorsUp) {
  Package* top = AddPackage(db, "top");
  Package* middle = AddPackage(db, "middle", top);
  Package* leaf = AddPackage(db, "leaf", middle);
  PackageFile* topFile = AddFile(db, top, Module(DeviceModule::kJava, "t"));
  PackageFile* middleFile = AddFile(db, middle, Module(DeviceModule::kJava, "m"));
  PackageFile* leafFile = AddFile(db, leaf, Module(DeviceModule::kJava, "l"));

  // Selecting a package selects its own files and those of its ancestors, but not those of its
  // children. The selection of "top" itself stays 0 although its file is now 1.
  middle->SetSelected(true);
  EXPECT_EQ(middleFile->GetSelection(), 1);
  EXPECT_EQ(topFile->GetSelection(), 1);
  EXPECT_EQ(leafFile->GetSelection(), 0);
  EXPECT_EQ(top->GetSelection(), 0);

  // Deselecting goes the other way: with all three levels on, clearing "top" clears the files of
  // "middle" and "leaf" as well.
  leaf->SetSelected(true);
  top->SetSelected(false);
  EXPECT_EQ(topFile->GetSelection(), 0);
  EXPECT_EQ(middleFile->GetSelection(), 0);
  EXPECT_EQ(leafFile->GetSelection(), 0);
  EXPECT_EQ(leaf->GetSelection(), 0);
}

TEST_F(PackageModelTest, DeviceActionsOfModuleFiles) {
  Package* package = AddPackage(db, "p");
  // A null version means that this side has no module. The file is new when the device lacks it
  // and removed when the package lacks it.
  struct Case {
    const char* packageVersion;
    const char* deviceVersion;
    int action;
  };
  const Case cases[] = {
      {"1.0", nullptr, PackageItem::kUpdated}, {"2.0", "1.0", PackageItem::kUpdated},
      {"1.0", "2.0", PackageItem::kDowngraded}, {"1.0", "1.0", PackageItem::kUnchanged},
      {nullptr, "1.0", PackageItem::kRemoved},
  };
  for (const Case& c : cases) {
    auto packageModule = c.packageVersion ? Module(DeviceModule::kJava, "m", c.packageVersion) : nullptr;
    auto deviceModule = c.deviceVersion ? Module(DeviceModule::kJava, "m", c.deviceVersion) : nullptr;
    PackageFile* file = AddFile(db, package, packageModule, deviceModule);
    // GoogleTest prints a null char pointer as "(null)", so rows without a version can be streamed
    // too.
    EXPECT_EQ(file->GetDeviceAction(&db, false), c.action) << c.packageVersion << " " << c.deviceVersion;
  }

  // The same "1.0" against an empty device gave kUpdated in the first row; the self-destruct mark
  // turns that into no change.
  auto selfDestruct = Module(DeviceModule::kJava, "gone", "1.0");
  selfDestruct->SetSelfDestruct(true);
  EXPECT_EQ(AddFile(db, package, selfDestruct)->GetDeviceAction(&db, false), PackageItem::kUnchanged);

  // With true as second argument the language counts: the file is selected, yet nothing happens
  // until the database has language 7. Then the resulting module is the one in slot 0, the
  // package's own.
  PackageFile* foreign = AddFile(db, package, Module(DeviceModule::kJava, "de", "1.0"));
  foreign->SetValue(6, 7);
  foreign->SetSelected(true);
  EXPECT_EQ(foreign->GetDeviceAction(&db, true), PackageItem::kUnchanged);
  db.SetLanguages({7});
  EXPECT_EQ(foreign->GetDeviceAction(&db, true), PackageItem::kUpdated);
  EXPECT_EQ(foreign->GetResultingModule(&db, true), foreign->GetModulePtr(0));
}

TEST_F(PackageModelTest, PackageDeviceActionAndLoadAction) {
  Package* package = AddPackage(db, "p");
  PackageFile* file = AddFile(db, package, Module(DeviceModule::kJava, "m", "2.0"), Module(DeviceModule::kJava, "m", "1.0"));
  // The file goes from 1.0 to 2.0, but while it is unselected the package answers kRemoved for
  // either value of the second argument. Selecting the file turns this into kUpdated.
  EXPECT_EQ(package->GetDeviceAction(&db, false), PackageItem::kRemoved);
  EXPECT_EQ(package->GetDeviceAction(&db, true), PackageItem::kRemoved);
  file->SetSelected(true);
  EXPECT_EQ(package->GetDeviceAction(&db, false), PackageItem::kUpdated);
  EXPECT_EQ(package->GetUpdateState(&db, false), PackageItem::kUpdated);

  // Hidden and unselected: nothing; required: active whatever the choice.
  file->SetSelected(false);
  package->SetFlag(PackageItem::kHidden, true);
  EXPECT_EQ(file->GetLoadAction(), 0);
  package->SetFlag(PackageItem::kRequired, true);
  // The flag was set on the package only, so the file answers for its package too. kLibrary is set
  // on neither.
  EXPECT_TRUE(file->HasFlag(PackageItem::kRequired));
  EXPECT_FALSE(file->HasFlag(PackageItem::kLibrary));
  EXPECT_EQ(file->GetLoadAction(), 1);
  // A Java level limits the file to ARM and licensee devices.
  file->SetValue(4, 0x10000);
  // The level in value 4 outweighs even the required flag until the device family is 2.
  EXPECT_FALSE(file->IsActive());
  db.SetDeviceFamily(2);
  EXPECT_TRUE(file->IsActive());
}

TEST_F(PackageModelTest, TextsFallBackToTheDefaultLanguage) {
  Package* package = AddPackage(db, "");
  EXPECT_STREQ(package->GetText(PackageItem::kId), "");
  package->SetText(PackageItem::kDescription, qor::QORString("plain"));
  package->SetTextForLanguage(PackageItem::kName, qor::QORString("Nom"), 0x0c);
  package->SetTextForLanguage(PackageItem::kName, qor::QORString(""), 0x09);
  package->SetText(PackageItem::kName, qor::QORString("Name"));
  EXPECT_STREQ(package->GetText(PackageItem::kDescription), "plain");
  // 0x0409 looks up 0x0009, whose text is empty.
  EXPECT_STREQ(package->GetText(PackageItem::kName), "Name");
  EXPECT_STREQ(package->GetTextForLanguage(PackageItem::kName, 0x0c), "Nom");
  // STREQ tells an empty string from a null pointer, so a text index that holds nothing must
  // answer "" and not null.
  EXPECT_STREQ(package->GetText(9), "");
  EXPECT_STREQ(package->GetTextForLanguage(7, 0), "");
}

TEST_F(PackageModelTest, ValuesSumFilesAndTakeTheGreatestLevel) {
  Package* package = AddPackage(db, "p");
  // Attribute 3 is the module's size. Value 1 adds up files whatever their selection, 100 + 50 =
  // 150, leaving out the 7 of "c" for its language. Value 3 counts selected files only, which
  // leaves the 100 of "a".
  PackageFile* a = AddFile(db, package, Module(DeviceModule::kJava, "a", "1", {{3, 100}}));
  PackageFile* b = AddFile(db, package, Module(DeviceModule::kJava, "b", "1", {{3, 50}}));
  PackageFile* c = AddFile(db, package, Module(DeviceModule::kJava, "c", "1", {{3, 7}}));
  c->SetValue(6, 0x0c);  // a language the database does not have
  Package* child = AddPackage(db, "child", package);
  PackageFile* d = AddFile(db, child, Module(DeviceModule::kJava, "d"));
  // The level sits on a file of the child, so the parent's value 5 has to come up from below. It
  // is also what makes the database provide a JVM, although the file is not selected.
  d->SetValue(5, 0x20001);
  a->SetSelected(true);
  EXPECT_EQ(package->GetValue(1), 150);
  EXPECT_EQ(package->GetValue(3), 100);
  EXPECT_EQ(b->GetValue(3), 0);
  EXPECT_EQ(package->GetValue(5), 0x20001);
  // An unknown value answers -1, while value 6, which was never set on the package, answers 0.
  EXPECT_EQ(package->GetValue(8), -1);
  package->SetValue(7, 0x0c);
  EXPECT_EQ(package->GetValue(7), 0x0c);
  EXPECT_EQ(package->GetValue(6), 0);
  EXPECT_TRUE(db.ProvidesJVM());
}

TEST_F(PackageModelTest, SortPutsPlatformFirstAndRootCertificatesLast) {
  // The ids are added out of order. Among the two system packages the platform goes first,
  // although "os" sorts before it. "COM.QOR.Mail" must be grouped with the net.qor packages
  // despite its capitals, and the root certificates close that group, still ahead of
  // "com.other.app".
  const char* ids[] = {"com.other.app", "net.qor.java.rootcertificates", "net.qor.maps", "net.qor.platform",
                       "net.qor.os", "net.qor.driftwhale", "COM.QOR.Mail"};
  for (const char* id : ids) {
    Package* package = AddPackage(db, id);
    package->SetText(PackageItem::kName, qor::QORString(id));
  }
  db.FindPackage("net.qor.platform")->SetFlag(PackageItem::kSystem, true);
  db.FindPackage("net.qor.os")->SetFlag(PackageItem::kSystem, true);
  db.GetRoot()->SortPackages();
  std::vector<std::string> order;
  for (int i = 0; i < db.GetRoot()->GetChildCount(); ++i) order.push_back(db.GetRoot()->GetChild(i)->GetId());
  EXPECT_EQ(order, (std::vector<std::string>{"net.qor.platform", "net.qor.os", "net.qor.driftwhale", "COM.QOR.Mail",
                                             "net.qor.maps", "net.qor.java.rootcertificates", "com.other.app"}));
}

TEST_F(PackageModelTest, MandatoryThroughAMarkedDependency) {
  Package* library = AddPackage(db, "lib");
  Package* user = AddPackage(db, "user");
  // Declaring the dependency is not enough: "lib" becomes mandatory only once "user" is marked.
  user->AddDependency(PackageDependency("lib", nullptr));
  EXPECT_FALSE(library->IsMandatory());
  user->Mark(&db);
  EXPECT_TRUE(library->IsMandatory());
  library->SetFlag(PackageItem::kRequired, true);
  EXPECT_TRUE(library->IsMandatory());
}

TEST_F(PackageModelTest, ClearKeepsModuleFilesAndDropsMissingOnes) {
  Package* package = AddPackage(db, "p");
  PackageFile* kept = AddFile(db, package, Module(DeviceModule::kJava, "kept"));
  // Counted after "kept" was made, so its module belongs to the baseline. If Clear destroyed that
  // one too, the count would end at before - 1.
  int before = KitModule::alive;
  package->AddMissingFile(new PackageFile(&db, Module(DeviceModule::kJava, "missing"), nullptr));
  EXPECT_EQ(KitModule::alive, before + 1);
  package->Clear();
  EXPECT_EQ(KitModule::alive, before);
  // The package no longer lists the file, but the database still holds it, so the pointer "kept"
  // stays valid.
  EXPECT_EQ(package->GetModuleCount(), 0);
  EXPECT_EQ(db.GetPackageFiles().front(), kept);
  // A null name is refused, and setting a name again replaces its value.
  EXPECT_FALSE(package->SetAttribute(nullptr, "x"));
  EXPECT_TRUE(package->SetAttribute("a", "1"));
  EXPECT_TRUE(package->SetAttribute("a", "2"));
  EXPECT_EQ(package->GetAttributes()->at("a"), "2");
}

}  // namespace
