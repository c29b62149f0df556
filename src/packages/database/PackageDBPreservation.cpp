// Device applications that no desktop package describes: which of the
// device's module groups can be kept through a load, rebuilt as packages
// (the preserved items), and their listing under the root.

#include <strings.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/java/ModuleGroupType.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace packagedb {

namespace {

// Rebuilds packages from device module groups that the database does not know, and lists them
// under the root or takes them off again. PreserveDeviceModules filters the groups, creates one
// package for each accepted group in preservedItems_, and then links children to parents.
// SelectPreservedItems and DeselectPreservedItems attach and detach the top items, with
// preservedItemsListed_ telling FindItem whether to search them. DiscardPreservedItems frees them
// all and runs at the start of each rebuild. The matching of packages to groups must come first,
// since its results decide which groups count as unknown.
constexpr const char* kComponent = "PackageDB";
// When this bit is set in a group's flags, the group's dependency 0 is read as the id of its
// parent.
constexpr uint32_t kGroupHasParent = 0x4;

bool IsOverTheAir(DeviceModule& module) { return module.GetType() == DeviceModule::kJava && module.GetAttribute(0) != 0; }

// Passing a null pointer to a %s format is undefined, hence the substitute text.
const char* Printable(const char* name) { return name ? name : "null"; }

// The package and every package below it.
void CollectSubtree(Package* package, std::vector<Package*>* out) {
  out->push_back(package);
  for (int i = 0; i < package->GetChildCount(); ++i) CollectSubtree(package->GetChild(i), out);
}

// Whether `ancestor` is `package` or one of its parents.
bool IsSelfOrAncestor(Package* ancestor, Package* package) {
  // Goes up from the package to the top, so the links must not already contain a loop or the walk
  // would not end.
  for (Package* walk = package; walk; walk = walk->GetParentPackage()) {
    if (walk == ancestor) return true;
  }
  return false;
}

}  // namespace

// Frees the item, so callers must not use the pointer afterwards. It also erases from
// preservedItems_ and must not be called while iterating over that map.
void PackageDB::DropPreservedSubtree(Package* item) {
  std::vector<Package*> subtree;
  CollectSubtree(item, &subtree);
  for (Package* package : subtree) {
    // Module files of a rebuilt package go with it: the list must not keep
    // files whose package is freed.
    while (package->GetModuleCount() > 0) {
      PackageFile* file = package->GetModule(0);
      package->RemoveModuleFile(file);
      auto listed = std::find(files_.begin(), files_.end(), file);
      if (listed != files_.end()) files_.erase(listed);
      delete file;
    }
    for (auto entry = preservedItems_.begin(); entry != preservedItems_.end();) {
      // Entries are compared by pointer and not by name: when a duplicate is dropped, the item
      // already stored under that name must survive.
      entry = entry->second == package ? preservedItems_.erase(entry) : std::next(entry);
    }
  }
  // Unlinked before the delete, so that the parent is not left with a dangling child.
  if (Package* parent = item->GetParentPackage()) parent->RemovePackage(item);
  delete item;
}

// Returns the number of preserved items. Without a target or a config it returns 0 and leaves
// earlier items untouched.
int PackageDB::PreserveDeviceModules(DeviceConfig* config) {
  if (!target_ || !config) return 0;
  // Old items have to go first: an entry left under the same name would make the emplace below
  // fail and the new package would be dropped.
  DiscardPreservedItems();

  const std::vector<DeviceConfig::GroupPtr>& groups = config->GetModuleGroups();
  if (groups.empty()) {
    // Without groups there is nothing to build a package from, so modules are merely logged and
    // the count is 0.
    for (const DeviceConfig::ModulePtr& module : config->GetModules()) {
      if (module && IsOverTheAir(*module)) {
        LOG_PRINT(kComponent, 20, "DeviceModule \"%s\" can be preserved as it is an OTA module and has no info on desktop",
                  Printable(module->GetName()));
      }
    }
    return static_cast<int>(preservedItems_.size());
  }

  std::map<std::string, DeviceConfig::GroupPtr> unlisted;
  std::set<std::string> groupedModules;
  for (const DeviceConfig::GroupPtr& group : groups) {
    if (!group) continue;
    // FindPackage covers groups matched by id, FindGroup those matched by label or by modules.
    const char* name = group->GetName();
    // A group without a name can be no package.
    if (name && *name && !FindPackage(name) && !FindGroup(name)) unlisted[name] = group;
    for (uint32_t i = 0;; ++i) {
      const char* module = group->GetModule(i);
      if (!module || !*module) break;
      // Collected from all groups, including those that have a package, so that the log below
      // names just the modules that stand alone.
      groupedModules.insert(module);
    }
  }

  Package::ModuleMap deviceModules;
  for (const DeviceConfig::ModulePtr& module : config->GetModules()) {
    if (!module) continue;
    const std::string name = module->GetName();
    deviceModules[name] = module;
    if (IsOverTheAir(*module) && modulesByName_.find(name) == modulesByName_.end() && !groupedModules.count(name)) {
      LOG_PRINT(kComponent, 20,
                "DeviceModule \"%s\" can be preserved as it neither has info on desktop nor belongs to a group on device",
                name.c_str());
    }
  }

  auto unlistedNonSystem = [&unlisted](const char* name) {
    auto found = unlisted.find(name);
    return found != unlisted.end() && getModuleGroupType(found->second.get()) != 1;
  };
  // True only if both groups are on the device, unknown to the database and not of type 1. It then
  // extends the prefix rule below to group types other than 0.
  const bool platformPair = unlistedNonSystem("net.qor.platform") && unlistedNonSystem("net.qor.driftwhale");

  std::vector<DeviceConfig::GroupPtr> candidates;
  for (auto& [name, group] : unlisted) {
    size_t count = 0;
    size_t present = 0;
    std::set<std::string> overTheAir;
    for (uint32_t i = 0;; ++i) {
      const char* module = group->GetModule(i);
      if (!module || !*module) break;
      ++count;
      auto found = deviceModules.find(module);
      if (found == deviceModules.end()) continue;
      ++present;
      if (IsOverTheAir(*found->second)) overTheAir.insert(module);
    }
    // A group with three modules of which two are on the device and over the air gives 2 against
    // 3, so it does not qualify. A group without modules does not qualify either.
    const bool allOverTheAir = count > 0 && overTheAir.size() == count;
    const int type = getModuleGroupType(group.get());
    if (count > 0 && present == 0) {
      LOG_PRINT(kComponent, 20, "ModuleGroup \"%s\" cannot be preserved as all of its modules are non-existent on the device",
                name.c_str());
    } else if (type == 1 || type == 2) {
      // The prefix is compared without regard to case over seven characters, so "NET.QOR.notes"
      // falls under it. A group whose package was discarded as back-level is exempt and can be
      // preserved.
      LOG_PRINT(kComponent, 20, "ModuleGroup \"%s\" cannot be preserved as it's a system specific app", name.c_str());
    } else if ((platformPair || type == 0) && !allOverTheAir && strncasecmp(name.c_str(), "net.qor", 7) == 0 &&
               backLevelDiscards_.find(name) == backLevelDiscards_.end()) {
      LOG_PRINT(kComponent, 20, "ModuleGroup \"%s\" cannot be preserved as it's a non-OTA net.qor app", name.c_str());
    } else {
      LOG_PRINT(kComponent, 20, "ModuleGroup \"%s\" can be preserved", name.c_str());
      candidates.push_back(group);
    }
  }

  ComputeLanguages();
  for (const DeviceConfig::GroupPtr& group : candidates) {
    auto* package = new Package(this, group, deviceModules);
    if (!preservedItems_.emplace(group->GetName(), package).second) DropPreservedSubtree(package);
  }

  std::vector<std::string> orphans;
  for (auto& [name, item] : preservedItems_) {
    MorrowkitModuleGroup* group = item->GetSourceGroup();
    if (!group || (group->GetFlags() & kGroupHasParent) == 0) continue;
    const char* parentId = group->GetDependency(0);
    if (!parentId || !*parentId) {
      LOG_PRINT(kComponent, 20, "Orphan package \"%s\" has a parent with null ID", name.c_str());
      continue;
    }
    // If A names B as parent and B names A, A is put below B first. For B the walk up from A then
    // reaches B itself, so B becomes an orphan and takes A with it when dropped.
    auto parent = preservedItems_.find(parentId);
    // A parent below the item itself would close a loop.
    if (parent != preservedItems_.end() && !IsSelfOrAncestor(item, parent->second)) {
      parent->second->AddPackage(item, nullptr);
    } else {
      LOG_PRINT(kComponent, 20, "Cannot re-construct orphan package \"%s\" as it has a parent \"%s\" that is not orphan",
                name.c_str(), parentId);
      // Only noted here, because dropping an item erases from the map this loop is walking.
      orphans.push_back(name);
    }
  }
  for (const std::string& name : orphans) {
    auto found = preservedItems_.find(name);
    if (found != preservedItems_.end()) DropPreservedSubtree(found->second);
  }
  return static_cast<int>(preservedItems_.size());
}

int PackageDB::SelectPreservedItems() {
  if (preservedItems_.empty()) return 0;
  for (auto& [name, item] : preservedItems_) {
    // Children are reached through their parents, so only items without one go directly under the
    // root.
    if (!item->GetParent()) root_->AddPackage(item, nullptr);
    item->SetSelected(true);
  }
  preservedItemsListed_ = true;
  root_->SortPackages();
  RefreshSelection();
  return static_cast<int>(preservedItems_.size());
}

// Children stay attached to their parents, so a later SelectPreservedItems finds the same trees
// again.
int PackageDB::DeselectPreservedItems() {
  if (preservedItems_.empty()) return 0;
  for (auto& [name, item] : preservedItems_) {
    item->SetSelected(false);
    if (item->GetParent() == root_) root_->RemovePackage(item);
  }
  preservedItemsListed_ = false;
  RefreshSelection();
  return static_cast<int>(preservedItems_.size());
}

void PackageDB::DiscardPreservedItems() {
  if (preservedItems_.empty()) return;
  // Must come first: it takes listed items off the root, and only then does a missing parent
  // identify the top items.
  DeselectPreservedItems();
  std::vector<Package*> tops;
  for (auto& [name, item] : preservedItems_) {
    // Gathered before dropping, since each drop erases entries from the map. Children are not
    // added because they go with their top item.
    if (!item->GetParent()) tops.push_back(item);
  }
  for (Package* item : tops) DropPreservedSubtree(item);
  preservedItems_.clear();
  preservedItemsListed_ = false;
}

}  // namespace packagedb
