/*
 * Models one package in a tree, with its files, child packages and texts by language.
 * SetSelected() pushes a choice out to files, while RefreshState() works the other way and derives
 * a state of 0, 1 or 2 from the files' load actions and the children. Mark() follows dependencies
 * through the database and records which of them resolve; IsMandatory() later reads those marks.
 * GetDeviceAction() weighs the files' load actions against what the device holds.
 */
#include "packages/model/Package.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "device_config/targeting/XmlText.h"
#include "packages/database/PackageDB.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/modules/ModuleVersion.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace packagedb {

namespace {

// The result goes straight into string comparisons such as strcasecmp(), which cannot take null.
const char* NarrowOrEmpty(qor::QORString& text) {
  const char* narrow = text.NarrowText();
  return narrow ? narrow : "";
}

// Value 6 is the file's language code. Code 0 belongs to no language and counts in any case;
// another code counts only if the database has that language, so without a database only code 0 is
// left.
bool FileCountsForLanguage(PackageFile* file, const PackageDB* db) {
  int code = file->GetValue(6);
  return code == 0 || (db && db->HasLanguage(static_cast<uint32_t>(code)));
}

bool IsFamilyWithJava(const PackageDB* db) {
  int family = db ? db->GetDeviceFamily() : 0;
  return family == 2 || family == 3;
}

}  // namespace

PackageDB* AsDatabase(::PackageDB* db) { return dynamic_cast<PackageDB*>(db); }

// db_ is inherited, so it cannot stand in the initializer list and is assigned in the body.
Package::Package(PackageDB* db, PackageSource* source) : source_(source) { db_ = db; }

PackageDB* Package::Db() const { return AsDatabase(db_); }

Package::~Package() { Clear(); }

// Leaves the source, deletes the children and the missing files, and only forgets the files in
// files_, which are not deleted here.
void Package::Clear() {
  if (source_) {
    source_->RemovePackage(this);
    source_ = nullptr;
  }
  std::vector<Package*> children;
  // The list is emptied before any child is deleted, so a call back into this package from a
  // child's destructor cannot disturb the loop.
  children.swap(children_);
  for (Package* child : children) delete child;
  files_.clear();
  for (PackageFile* file : missingFiles_) {
    file->ClearModule(0);
    delete file;
  }
  missingFiles_.clear();
  matchedGroup_ = nullptr;
}

bool Package::HasFlag(int n) {
  switch (n) {
    case kSystem: return system_;
    case kRequired: return required_;
    case kHidden: return hidden_;
    case kRecommended: return recommended_;
    case kLibrary: return library_;
    case kSelfUpgrade: return selfUpgrade_;
    default: return false;
  }
}

void Package::SetFlag(int n, bool value) {
  switch (n) {
    case kSystem: system_ = value; break;
    case kRequired: required_ = value; break;
    case kHidden: hidden_ = value; break;
    case kRecommended: recommended_ = value; break;
    case kLibrary: library_ = value; break;
    case kSelfUpgrade: selfUpgrade_ = value; break;
    // An unknown flag number stops here and does not reach the files.
    default: return;
  }
  // Passes the flag on to the files listed now. Child packages are not touched, and a file added
  // later does not receive it.
  for (PackageFile* file : files_) file->SetFlag(n, value);
}

// Looks for the database's current language first, then for language 0, and ends with an empty
// string. An entry that exists but has no text also falls back to language 0.
const char* Package::GetText(int index) {
  if (index == kId) return id_.c_str();
  if (index < 0 || index >= kTextCount) return "";
  std::map<unsigned, qor::QORString>& texts = texts_[index];
  // Clearing bit 0x0400 folds a default sublanguage into its bare language: 0x0409 becomes 0x0009,
  // while 0x0809 stays as it is. Without a database the lookup uses language 0.
  unsigned language = static_cast<unsigned>(Db() ? Db()->GetLanguageId() : 0) & ~0x0400u;
  auto found = texts.find(language);
  if (found != texts.end() && found->second.HasText()) return NarrowOrEmpty(found->second);
  found = texts.find(0);
  if (found != texts.end()) return NarrowOrEmpty(found->second);
  return "";
}

qor::QORString Package::GetTextString(int index) {
  if (index == kId) return qor::QORString(id_.c_str());
  if (index < 0 || index >= kTextCount) return qor::QORString();
  const std::map<unsigned, qor::QORString>& texts = texts_[index];
  unsigned language = static_cast<unsigned>(Db() ? Db()->GetLanguageId() : 0) & ~0x0400u;
  auto found = texts.find(language);
  if (found != texts.end() && found->second.HasText()) return found->second;
  found = texts.find(0);
  return found != texts.end() ? found->second : qor::QORString();
}

// An exact lookup: langid is not masked and there is no fallback, so a text stored under 0x0009 is
// not found with 0x0409.
const char* Package::GetTextForLanguage(int index, unsigned langid) {
  if (index < 0 || index >= kTextCount) return "";
  auto found = texts_[index].find(langid);
  return found != texts_[index].end() ? NarrowOrEmpty(found->second) : "";
}

qor::QORString Package::GetTextStringForLanguage(unsigned index, unsigned langid) const {
  if (index >= static_cast<unsigned>(kTextCount)) return qor::QORString();
  auto found = texts_[index].find(langid);
  return found != texts_[index].end() ? found->second : qor::QORString();
}

// The key is stored as given. GetText() searches with bit 0x0400 cleared, so a text meant for it
// must be stored under a key without that bit.
void Package::SetTextForLanguage(int index, const qor::QORString& text, unsigned langid) {
  if (index < 0 || index >= kTextCount) return;
  texts_[index][langid] = text;
}

void Package::SetText(int index, const qor::QORString& text) {
  if (index == kId) {
    // An ASCII id, the usual one, is the same in every code page.
    qor::QORString copy(text);
    id_ = NarrowXmlText(copy);
  } else if (index >= 0 && index < kTextCount) {
    SetTextForLanguage(index, text, 0);
  }
}

// Reaches the whole subtree, since GetValue() of a child comes back here for values 4 and 5.
// Starting at 0 means that negative values do not show.
int Package::GreatestValue(int n) const {
  int greatest = 0;
  for (PackageFile* file : files_) greatest = std::max(greatest, file->GetValue(n));
  for (Package* child : children_) greatest = std::max(greatest, child->GetValue(n));
  return greatest;
}

// Values 0 to 3 are sums over this package's own files, limited to the languages in use and
// without the children. Values 4 and 5 are maxima over the subtree, and 7 to 10 are stored
// numbers.
int Package::GetValue(int n) {
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3: {
      int sum = 0;
      for (PackageFile* file : files_) {
        if (FileCountsForLanguage(file, Db())) sum += file->GetValue(n);
      }
      return sum;
    }
    case 4:
    case 5: return GreatestValue(n);
    case 7: return static_cast<int>(systemLanguage_);
    case 8: return ram1K_;
    case 9: return ram4K_;
    case 10: return minFileSystemSectors_;
    default: return 0;
  }
}

// Values 0 to 5 are derived from files and children, so setting them has no effect.
void Package::SetValue(int n, int value) {
  switch (n) {
    case 7: systemLanguage_ = static_cast<unsigned>(value); break;
    case 8: ram1K_ = value; break;
    case 9: ram4K_ = value; break;
    case 10: minFileSystemSectors_ = value; break;
    default: break;
  }
}

// Deselecting goes down to all descendants. Selecting goes up instead: the files of every ancestor
// are selected too, while the children keep their state.
void Package::SetSelected(bool selected) {
  if (!selected) {
    for (Package* child : children_) child->SetSelected(false);
  }
  for (PackageFile* file : files_) file->SetSelected(selected);
  if (selected) {
    for (Package* ancestor = GetParentPackage(); ancestor; ancestor = ancestor->GetParentPackage()) {
      for (PackageFile* file : ancestor->files_) file->SetSelected(true);
    }
  }
  selection_ = selected ? 1 : 0;
}

// Marks this package, its files, the items it depends on and its ancestors. The result is false if
// a dependency is not found or one of those marks fails.
bool Package::Mark(::PackageDB* view) {
  PackageDB* db = AsDatabase(view);
  if (marked_) return true;
  // Set before following dependencies so that cycles end: if A needs B and B needs A, the second
  // visit to A returns true at once.
  marked_ = true;
  for (PackageFile* file : files_) file->Mark(db);
  bool result = true;
  for (PackageDependency& dependency : dependencies_) {
    PackageItem* item = db ? db->FindItem(dependency.id.c_str()) : nullptr;
    // Evaluated even after an earlier failure, because each dependency needs its own resolved
    // value.
    dependency.resolved = item ? item->Mark(db) : false;
    result = result && dependency.resolved;
  }
  // Stops short of the ancestor that has no parent, so this loop does not mark the root.
  for (Package* ancestor = GetParentPackage(); ancestor && ancestor->GetParent();
       ancestor = ancestor->GetParentPackage()) {
    if (!ancestor->Mark(db)) result = false;
  }
  return result;
}

// Covers only this subtree, whereas Mark() also reaches ancestors and dependencies elsewhere.
// Undoing a marking pass takes a call high enough in the tree to include them.
void Package::Unmark() {
  marked_ = false;
  for (PackageFile* file : files_) file->Unmark();
  for (Package* child : children_) child->Unmark();
  for (PackageDependency& dependency : dependencies_) dependency.resolved = false;
}

// Refreshes the children first, because their states feed into this one: 0 and 1 need all children
// to agree, and a mixture gives 2. It also changes the selection of files, so it is more than a
// query.
int Package::RefreshState(::PackageDB* view) {
  PackageDB* db = AsDatabase(view);
  bool childrenAll1 = true;
  bool childrenAll0 = true;
  for (Package* child : children_) {
    int state = child->RefreshState(db);
    if (state != 1) childrenAll1 = false;
    if (state != 0) childrenAll0 = false;
  }
  int state;
  if (files_.empty()) {
    // Without files or children both flags are still true, and the package comes out as 1.
    state = childrenAll1 ? 1 : (childrenAll0 ? 0 : 2);
  } else {
    bool contributed = false;
    bool all0 = true;
    bool all1 = true;
    for (PackageFile* file : files_) {
      int code = file->GetValue(6);
      // In a package without a language of its own, a file with a language code follows the
      // database's languages and has no vote on the package's state.
      if (systemLanguage_ == 0 && code != 0) {
        file->SetSelected(db && db->HasLanguage(static_cast<uint32_t>(code)));
        continue;
      }
      contributed = true;
      int action = file->GetLoadAction();
      if (action != 0) all0 = false;
      if (action != 1) all1 = false;
    }
    auto selectAll = [this](bool selected) {
      for (PackageFile* file : files_) file->SetSelected(selected);
    };
    if (contributed && all0) {
      // No voting file loads, so the language files selected in the loop above are switched off as
      // well.
      selectAll(false);
      state = childrenAll0 ? 0 : 2;
    } else if (!contributed) {
      selectAll(false);
      state = childrenAll1 ? 1 : 2;
    } else if (all1) {
      // The files are left alone here, so language files keep the choice made in the loop.
      state = childrenAll1 ? 1 : 2;
    } else {
      // Load actions that disagree, such as 0 and 1, are settled by selecting every file; after
      // that only the children decide between 1 and 2.
      selectAll(true);
      state = childrenAll1 ? 1 : 2;
    }
  }
  if (state != 0 && !marked_) {
    // A temporary mark, so that a dependency leading back here returns at once. It is taken off
    // afterwards, but items marked through the dependencies stay marked. A package already marked
    // skips this, as Mark() has filled in the resolved values.
    marked_ = true;
    for (PackageDependency& dependency : dependencies_) {
      PackageItem* item = db ? db->FindItem(dependency.id.c_str()) : nullptr;
      dependency.resolved = item ? item->Mark(db) : false;
    }
    marked_ = false;
  }
  selection_ = state;
  return state;
}

bool Package::AnyFileLoads() const {
  return std::any_of(files_.begin(), files_.end(), [](PackageFile* file) { return file->GetLoadAction() != 0; });
}

int Package::GetUpdateState(::PackageDB* db, bool force) { return GetDeviceAction(AsDatabase(db), force); }

// Selected means that some file has a load action other than 0. Being present but not selected
// gives kRemoved, and the reverse gives kAdded; versions matter only when both hold and force is
// false.
int Package::GetDeviceAction(PackageDB* db, bool force) {
  bool selected = AnyFileLoads();
  bool onDevice = IsOnDevice();
  if (force) {
    // With force, a package that is selected and present counts as updated without any version
    // comparison.
    if (onDevice) return selected ? kUpdated : kRemoved;
    return selected ? kAdded : kUnchanged;
  }
  if (!onDevice) return selected ? kAdded : kUnchanged;
  if (!selected) return kRemoved;
  int greatest = 0;
  bool anyDeviceModule = false;
  for (PackageFile* file : files_) {
    // Taking the maximum relies on the numeric order of the action values: the highest one among
    // the files speaks for the package.
    greatest = std::max(greatest, file->GetDeviceAction(db, false));
    if (file->GetModulePtr(1)) anyDeviceModule = true;
  }
  // The group's version is consulted only if no file has a device module to compare with and a
  // group was matched.
  if (anyDeviceModule || !matchedGroup_) return greatest;
  const char* groupVersion = matchedGroup_->GetVersion(0);
  ModuleVersion mine(GetText(kVersion));
  ModuleVersion group(groupVersion ? groupVersion : "");
  int compared = mine.Compare(group);
  // Versions that cannot be compared are settled as an update here, before the comparison is tried
  // the other way round. Equal versions pass both tests and keep the files' result.
  if (compared == ModuleVersion::kNewer || compared == ModuleVersion::kNotComparable) return kUpdated;
  compared = group.Compare(mine);
  if (compared == ModuleVersion::kNewer || compared == ModuleVersion::kNotComparable) return kDowngraded;
  return greatest;
}

// Takes over the child, which Clear() will delete. The default name is used only if the child's
// own name is empty, and is stored under language 0.
void Package::AddPackage(Package* child, const char* defaultName) {
  if (!child) return;
  if (defaultName && !*child->GetText(kName)) child->SetText(kName, qor::QORString(defaultName));
  child->SetParent(this);
  children_.push_back(child);
}

// Unlinks the child without deleting it, so ownership goes back to the caller.
bool Package::RemovePackage(Package* child) {
  auto found = std::find(children_.begin(), children_.end(), child);
  if (found == children_.end()) return false;
  children_.erase(found);
  child->SetParent(nullptr);
  return true;
}

void Package::AddModuleFile(PackageFile* file, bool atFront) {
  if (!file) return;
  file->SetParent(this);
  if (atFront) {
    files_.insert(files_.begin(), file);
  } else {
    files_.push_back(file);
  }
}

bool Package::RemoveModuleFile(PackageFile* file) {
  auto found = std::find(files_.begin(), files_.end(), file);
  if (found == files_.end()) return false;
  files_.erase(found);
  return true;
}

bool Package::IsOnDevice() const {
  if (matchedGroup_) return true;
  return std::any_of(files_.begin(), files_.end(), [](PackageFile* file) { return file->GetModulePtr(1) != nullptr; });
}

// Asks only whether the database knows each id; the version and the stored resolved value are not
// used. Without a database every dependency counts as unresolved.
bool Package::HasUnresolvedDependency(PackageDB* db) const {
  return std::any_of(dependencies_.begin(), dependencies_.end(), [db](const PackageDependency& dependency) {
    return !db || !db->FindItem(dependency.id.c_str());
  });
}

// There are two ways to be mandatory: the required flag, or a package outside this subtree that
// depends on a marked item inside it. Either way value 4 must also be 0 or the device family must
// be 2 or 3.
bool Package::IsMandatory() {
  PackageDB* db = Db();
  if (required_ && (GetValue(4) == 0 || IsFamilyWithJava(db))) return true;
  // A quick exit: with no mark and no children, the subtree holds no marked item for the search to
  // find.
  if (!marked_ && children_.empty()) return false;
  if (!db) return false;
  std::set<const PackageItem*> family;
  std::function<void(const Package*)> collect = [&](const Package* package) {
    family.insert(package);
    for (Package* child : package->children_) collect(child);
  };
  collect(this);
  bool found = false;
  std::function<void(Package*)> walk = [&](Package* package) {
    // Skips this package's whole subtree, so dependencies among its own members do not count.
    if (found || package == this) return;
    for (const PackageDependency& dependency : package->dependencies_) {
      PackageItem* item = db->FindItem(dependency.id.c_str());
      if (item && item->IsMarked() && family.count(item)) {
        found = true;
        return;
      }
    }
    for (Package* child : package->children_) walk(child);
  };
  walk(db->GetRoot());
  return found && (GetValue(4) == 0 || IsFamilyWithJava(db));
}

void Package::SortPackages() { std::sort(children_.begin(), children_.end(), ComparePackages); }

namespace {

bool HasMakerPrefix(const std::string& id) {
  return strncasecmp(id.c_str(), "net.qor.", 8) == 0 || strncasecmp(id.c_str(), "com.qor.", 8) == 0;
}

bool IdIs(const std::string& id, const char* text) { return strcasecmp(id.c_str(), text) == 0; }

}  // namespace

// Orders by system flag, then by maker prefix, then by vendor for packages without that prefix,
// then by name and finally by id. It must remain a strict ordering, because std::sort() relies on
// that.
bool ComparePackages(Package* a, Package* b) {
  const std::string& idA = a->GetId();
  const std::string& idB = b->GetId();
  bool systemA = a->HasFlag(PackageItem::kSystem);
  bool systemB = b->HasFlag(PackageItem::kSystem);
  if (systemA && systemB) {
    bool platformA = IdIs(idA, "net.qor.platform");
    bool platformB = IdIs(idB, "net.qor.platform");
    if (platformA != platformB) return platformA;
  }
  if (systemA != systemB) return systemA;
  bool makerA = HasMakerPrefix(idA);
  bool makerB = HasMakerPrefix(idB);
  if (makerA != makerB) return makerA;
  if (makerA) {
    bool firstA = IdIs(idA, "net.qor.driftwhale");
    bool firstB = IdIs(idB, "net.qor.driftwhale");
    if (firstA != firstB) return firstA;
    bool lastA = IdIs(idA, "net.qor.java.rootcertificates");
    bool lastB = IdIs(idB, "net.qor.java.rootcertificates");
    // The result is lastB because a sorts first exactly when b is the package that belongs at the
    // end.
    if (lastA != lastB) return lastB;
  } else {
    int vendor = strcasecmp(a->GetText(PackageItem::kVendor), b->GetText(PackageItem::kVendor));
    if (vendor != 0) return vendor < 0;
  }
  int name = strcasecmp(a->GetText(PackageItem::kName), b->GetText(PackageItem::kName));
  if (name != 0) return name < 0;
  // The id comparison respects case, unlike the ones above, and gives packages of the same name a
  // fixed order. Identical ids yield false both ways, as a strict ordering requires.
  return std::strcmp(idA.c_str(), idB.c_str()) < 0;
}

}  // namespace packagedb
