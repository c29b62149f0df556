// Which package each of the device's module groups belongs to, the
// package policies of the device package configuration, and the removal of
// packages the device holds in a newer version.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/java/ModuleGroupType.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace packagedb {

namespace {

// Pairs the packages with the module groups found on a device, applies the configured package
// policies to the selection, then drops packages the device would lose ground with.
// MatchPackagesToGroups drives it all: it fills a local map of package to group, marks packages
// selected, and hands that map to removeBackLevelPackages. That second method also reads
// systemPackageAction_, so the action must be computed just before it runs. Both share packages_
// and matchedGroups_; the removal additionally keeps candidates_, files_ and the two module
// indexes in step with the packages that are left.
constexpr const char* kComponent = "PackageDB";

// GetModule has no count beside it: a null or empty name ends the list, so the result is empty for
// a group without modules.
std::vector<std::string> GroupModuleNames(const MorrowkitModuleGroup& group) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    const char* name = group.GetModule(i);
    if (!name || !*name) break;
    names.emplace_back(name);
  }
  return names;
}

// The number of entries of `a` that `b` lacks; both sorted, duplicates
// counted.
size_t CountMissing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // With a = {x, x, y} and b = {x, y} the difference is {x}, so the result is 1; swapping the
  // arguments gives 0.
  std::vector<std::string> difference;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(difference));
  return difference.size();
}

}  // namespace

// Matching runs in three passes of falling certainty: package id, then "name:vendor" label, then
// identical module lists. A group is claimed by one package at most. A null config behaves like a
// config without groups.
void PackageDB::MatchPackagesToGroups(DeviceConfig* config) {
  std::map<Package*, MorrowkitModuleGroup*> matches;
  static const std::vector<DeviceConfig::GroupPtr> kNoGroups;
  const std::vector<DeviceConfig::GroupPtr>& groups = config ? config->GetModuleGroups() : kNoGroups;
  if (!groups.empty()) {
    std::map<std::string, MorrowkitModuleGroup*> remaining;
    for (const DeviceConfig::GroupPtr& group : groups) {
      const char* name = group ? group->GetName() : nullptr;
      // Groups without a name are left out, and of two groups with the same name the later one
      // wins. The map borrows raw pointers, so the config must keep its groups alive during the
      // call.
      if (name) remaining[name] = group.get();
    }
    std::map<std::string, Package*> unmatched;
    auto match = [&](Package* package, MorrowkitModuleGroup* group) {
      matches[package] = group;
      package->SetSelected(true);
      package->SetMatchedGroup(group);
    };
    for (auto& [id, package] : packages_) {
      auto byId = remaining.find(package->GetText(PackageItem::kId));
      if (byId != remaining.end()) {
        MorrowkitModuleGroup* group = byId->second;
        // The group pointer is copied out first because erasing invalidates the iterator. Taking
        // the group out of the map keeps later packages from claiming it as well.
        remaining.erase(byId);
        match(package, group);
        continue;
      }
      const std::string label =
          std::string(package->GetText(PackageItem::kName)) + ":" + package->GetText(PackageItem::kVendor);
      auto byLabel = remaining.find(label);
      if (byLabel != remaining.end()) {
        MorrowkitModuleGroup* group = byLabel->second;
        // Matches by label or by modules are recorded here because the group's name differs from
        // the package id, so FindPackage would miss it and FindGroup has to answer. A match by id
        // needs no such entry.
        matchedGroups_[label] = package;
        LOG_PRINT(kComponent, 20, "Match package \"%s\" to group \"%s\"", id.c_str(), group->GetName());
        remaining.erase(byLabel);
        match(package, group);
      } else if (package->HasFlag(PackageItem::kRequired)) {
        package->SetSelected(true);
        package->SetMatchedGroup(nullptr);
      } else {
        // Packages that are required never get here: they are selected without a group above and
        // take no part in the module comparison.
        unmatched[id] = package;
      }
    }
    if (!remaining.empty() && !unmatched.empty()) {
      std::map<std::string, std::vector<std::string>> groupModules;
      for (auto& [name, group] : remaining) {
        std::vector<std::string> names = GroupModuleNames(*group);
        std::sort(names.begin(), names.end());
        // A group without modules is left out; an empty list lacks nothing, so it would be
        // reported as fully contained in whatever package it is compared with.
        if (!names.empty()) groupModules[name] = std::move(names);
      }
      for (auto& [id, package] : unmatched) {
        if (groupModules.empty()) break;
        std::vector<std::string> names;
        int onDevice = 0;
        for (int i = 0; i < package->GetModuleCount(); ++i) {
          PackageFile* file = package->GetModule(i);
          // Slot 0 supplies the name to compare, and slot 1 tells whether the device has the
          // module.
          if (DeviceModule* module = file->GetModulePtr(0)) names.emplace_back(module->GetName());
          if (file->GetModulePtr(1)) ++onDevice;
        }
        // Nothing on the device, or no module name to compare.
        if (onDevice == 0 || names.empty()) continue;
        std::sort(names.begin(), names.end());
        // Only an exact match ends the search. A partial overlap is logged and the next group is
        // tried, because a later one may still fit exactly.
        for (auto entry = groupModules.begin(); entry != groupModules.end(); ++entry) {
          const std::string& groupName = entry->first;
          const std::vector<std::string>& groupNames = entry->second;
          const size_t packageOnly = CountMissing(names, groupNames);
          const size_t groupOnly = CountMissing(groupNames, names);
          // Both directions must be zero. Package {a, b} against group {a, b, c} gives 0 and 1,
          // which is logged as containment and not matched; {a, b} against {b, c} gives 1 and 1, a
          // partial overlap.
          if (packageOnly == 0 && groupOnly == 0) {
            LOG_PRINT(kComponent, 20, "Match package \"%s\" to group \"%s\", 1-1 module relationship", id.c_str(),
                      groupName.c_str());
            matchedGroups_[groupName] = package;
            match(package, remaining[groupName]);
            // This erase must stay last, since groupName and groupNames refer into the entry it
            // destroys.
            groupModules.erase(entry);
            break;
          }
          if (packageOnly == 0) {
            LOG_PRINT(kComponent, 20,
                      "Bad application definition: all modules in package \"%s\" are contained in group \"%s\"",
                      id.c_str(), groupName.c_str());
          } else if (groupOnly == 0) {
            LOG_PRINT(kComponent, 20, "Bad application definition: package \"%s\" contains all modules in group \"%s\"",
                      id.c_str(), groupName.c_str());
          } else if (packageOnly < names.size() && groupOnly < groupNames.size()) {
            LOG_PRINT(kComponent, 20,
                      "Bad application definition: package \"%s\" and group \"%s\" contain some identical modules",
                      id.c_str(), groupName.c_str());
          }
        }
      }
    }
  } else {
    // With no groups to go by, the selection is made file by file: what is active already or has a
    // module on the device stays selected.
    for (PackageFile* file : files_) file->SetSelected(file->IsActive() || file->GetModulePtr(1) != nullptr);
  }

  ComputeLanguages();
  if (config) config->SetLanguageCodes(languageIds_);

  if (packageConfiguration_) {
    // In a closed configuration a package without a policy is deselected and hidden; otherwise
    // such a package is left as it is. Active and already hidden packages are passed over before
    // either rule applies.
    const bool closed = packageConfiguration_->getType() == 1;
    for (auto& [id, package] : packages_) {
      if (package->IsActive() || package->HasFlag(PackageItem::kHidden)) continue;
      const PackageConfiguration* policy = packageConfiguration_->getPackageConfiguration(id);
      if (!policy) {
        if (closed) {
          package->SetSelected(false);
          package->SetFlag(PackageItem::kHidden, true);
        }
        continue;
      }
      switch (policy->attribute) {
        case kPackageRecommended:
          package->SetFlag(PackageItem::kRecommended, true);
          package->SetSelected(true);
          break;
        case kPackageRequired:
          package->SetFlag(PackageItem::kRequired, true);
          package->SetSelected(true);
          break;
        case kPackageHidden:
          package->SetSelected(true);
          package->SetFlag(PackageItem::kRequired, true);
          package->SetFlag(PackageItem::kHidden, true);
          break;
        default: break;
      }
    }
  }

  RefreshSelection();
  systemPackageAction_ = 0;
  if (Package* system = GetSystemPackage()) systemPackageAction_ = system->GetDeviceAction(this, false);
  // The selection is computed again only if packages were really removed, as the earlier result
  // still counted them.
  if (removeBackLevelPackages(matches) > 0) RefreshSelection();
}

// Returns the number of packages removed. Each one leaves packages_, its parent, candidates_ and
// matchedGroups_ together, so that lookups do not find half of it.
int PackageDB::removeBackLevelPackages(const std::map<Package*, MorrowkitModuleGroup*>& matches) {
  std::map<DeviceModule*, std::set<Package*>> users;
  // The shared pointers keep the modules alive after their files are deleted below, so the raw
  // keys and the names stay valid for the index cleanup.
  std::map<DeviceModule*, std::shared_ptr<DeviceModule>> removedModules;
  std::set<Package*> removed;
  int count = 0;
  for (auto entry = packages_.begin(); entry != packages_.end();) {
    Package* package = entry->second;
    for (int i = 0; i < package->GetModuleCount(); ++i) {
      // Recorded before any test that may keep the package, because kept packages must count as
      // users in the cleanup at the end.
      if (DeviceModule* module = package->GetModule(i)->GetModulePtr(0)) users[module].insert(package);
    }
    PackageSource* source = package->GetSource();
    if (package->GetDeviceAction(this, false) != PackageItem::kDowngraded || package->HasFlag(PackageItem::kSystem) ||
        !source) {
      ++entry;
      continue;
    }
    const int type = source->GetSpecificationType();
    // While the system package has an action pending, only packages of source type 0 or with the
    // self-upgrade flag go on to the next tests.
    if (type != 0 && !package->HasFlag(PackageItem::kSelfUpgrade) && systemPackageAction_ != 0) {
      ++entry;
      continue;
    }
    auto matched = matches.find(package);
    if (type == 1 || type == 2) {
      if (matched != matches.end()) {
        // For source types 1 and 2 the matched group decides, and group types 1 and 2 keep the
        // package. For other source types a policy in the configuration keeps it instead.
        const int groupType = getModuleGroupType(matched->second);
        if (groupType == 1 || groupType == 2) {
          ++entry;
          continue;
        }
      }
    } else if (packageConfiguration_ && packageConfiguration_->getPackageConfiguration(entry->first)) {
      ++entry;
      continue;
    }

    if (Package* parent = package->GetParentPackage()) parent->RemovePackage(package);
    std::string groupName;
    if (matched != matches.end() && matched->second && matched->second->GetName()) {
      groupName = matched->second->GetName();
    }
    const std::string id = package->GetText(PackageItem::kId);
    if (!id.empty()) {
      std::string location = "unspecified";
      auto candidate = candidates_.find(id);
      if (candidate != candidates_.end()) {
        location = candidate->second.location;
        // Stored under the group name where there is one, because PreserveDeviceModules looks
        // groups up here by name. It must happen before the candidate is erased.
        backLevelDiscards_[groupName.empty() ? id : groupName] = candidate->second;
        candidates_.erase(candidate);
      }
      LOG_PRINT("PackageDB::removeBackLevelPackages", 20, "Discarding backlevel package \"%s\" from source \"%s\"",
                id.c_str(), location.c_str());
    }
    while (package->GetModuleCount() > 0) {
      PackageFile* file = package->GetModule(0);
      package->RemoveModuleFile(file);
      auto listed = std::find(files_.begin(), files_.end(), file);
      if (listed == files_.end()) continue;
      // The module is saved before the file that refers to it is deleted.
      if (const std::shared_ptr<DeviceModule>& module = file->GetModule(0)) removedModules[module.get()] = module;
      files_.erase(listed);
      delete file;
    }
    entry = packages_.erase(entry);
    if (!groupName.empty()) matchedGroups_.erase(groupName);
    removed.insert(package);
    // The package object is not deleted here, so pointers to it in the caller's map remain valid.
    backLevelRemoved_.push_back(package);
    ++count;
  }

  for (auto& [raw, module] : removedModules) {
    bool stillUsed = false;
    // If packages A and B share a module and only A was removed, B is missing from the removed set
    // and the module stays in both indexes.
    for (Package* user : users[raw]) stillUsed = stillUsed || removed.count(user) == 0;
    if (stillUsed) continue;
    for (auto keyed = modulesByKey_.begin(); keyed != modulesByKey_.end();) {
      keyed = keyed->second.get() == raw ? modulesByKey_.erase(keyed) : std::next(keyed);
    }
    // Several modules can share a name, so the entry is picked by pointer. The loop must stop
    // after the erase, which invalidates its iterator.
    auto range = modulesByName_.equal_range(module->GetName());
    for (auto named = range.first; named != range.second; ++named) {
      if (named->second.get() == raw) {
        modulesByName_.erase(named);
        break;
      }
    }
  }
  return count;
}

}  // namespace packagedb
