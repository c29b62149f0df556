// Settings, lookups, load sizes and the reset of the package tree.

#include <strings.h>

#include <algorithm>
#include <climits>
#include <set>

#include "device_config/DeviceConfig.h"
#include "device_config/java/InstallOverhead.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "device_config/targeting/TargetDevice.h"
#include "foundation/registry/RegKey.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"

// Answers questions about the package tree and holds the settings that steer it: the target
// device, the requested versions and the package configuration. The lookups read the maps filled
// by matching and preservation, so they reflect the state after those steps. The size methods add
// up what the device will hold and turn it into the room left for applications. The flag
// languagesFromPackages_ switches several of them between two ways of working. The default flash
// size depends on the device family first, and then on the hardware id, with 16 as the fallback.
int getDefaultFlashSizeMB(uint32_t hardwareId) {
  if (getDeviceFamilyFromHardwareID(hardwareId) == 1) return 4;
  switch (hardwareId) {
    case 0x104:
    case 0x404:
    case 0x505:
    case 0x80000103: return 8;
    default: return 16;
  }
}

namespace packagedb {

// Takes ownership: the previous configuration is freed, and null leaves the database without one.
void PackageDB::SetDevicePackageConfiguration(DevicePackageConfiguration* configuration) {
  packageConfiguration_.reset(configuration);
}

// Takes ownership of the target. Passing the one already held changes nothing.
bool PackageDB::SetTargetDevice(TargetDevice* target) {
  // The file is taken off the root while the old target still exists, because the reset below may
  // free it. An item that is no PackageFile makes the cast null and is skipped.
  if (target_ && target_.get() != target) {
    // The root must not keep the file of a device that goes away.
    if (auto* file = dynamic_cast<PackageFile*>(target_->GetPackageItem())) root_->RemoveModuleFile(file);
  }
  // Resetting to the pointer already held would free the very object that is to be kept.
  if (target_.get() != target) target_.reset(target);
  return true;
}

void PackageDB::SetWevonEnabled(bool enabled) {
  wevonEnabled_ = enabled;
  LOG_PRINT("PackageDB::SetWevonEnabled", 20, "Enable wevon: %s", enabled ? "true" : "false");
}

void PackageDB::ReadUpdateCheckingSetting() {
  // Stays off unless the key opens and the value can be read and is exactly 1.
  updateChecking_ = false;
  RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common", false, win::KEY_READ);
  DWORD value = 0;
  if (key.Handle() && key.QueryDWORD("SoftwareUpdateChecking", &value)) updateChecking_ = value == 1;
}

// Stores the request and returns whether it differs from the last one. A null version counts as 0,
// which HasRequestedVersions reads as not requested. A new eligibilityOverride is stored but does
// not count as a change.
bool PackageDB::SetRequestedVersions(const char* osVersion, const char* platformVersion, const char* appsVersion,
                                     int sourceKind, int significantParts, int eligibilityOverride) {
  uint64_t os = osVersion ? ParseVersion(osVersion) : 0;
  uint64_t platform = platformVersion ? ParseVersion(platformVersion) : 0;
  uint64_t apps = appsVersion ? ParseVersion(appsVersion) : 0;
  // Compared before the assignments below, which overwrite the old values.
  bool changed = sourceKind != requestedSourceKind_ || os != requestedOsVersion_ ||
                 platform != requestedPlatformVersion_ || apps != requestedAppsVersion_ ||
                 significantParts != significantParts_;
  requestedOsVersion_ = os;
  requestedPlatformVersion_ = platform;
  requestedAppsVersion_ = apps;
  requestedSourceKind_ = sourceKind;
  significantParts_ = significantParts;
  eligibilityOverride_ = eligibilityOverride;
  return changed;
}

bool PackageDB::HasRequestedVersions() const {
  return requestedOsVersion_ != 0 || requestedPlatformVersion_ != 0 || requestedAppsVersion_ != 0;
}

bool PackageDB::IsDowngradeForced() const { return packageConfiguration_ && packageConfiguration_->isDowngradeForced(); }

bool PackageDB::ProvidesJVM() const { return root_->GetValue(5) != 0; }

// Each output may be null if the caller has no use for it. On false none of them is written.
bool PackageDB::GetSystemBundleInfo(std::string* version, std::string* platformVersion, std::string* appsVersion,
                                    std::string* modelNames, std::string* folder, bool* fromWevon) const {
  if (!systemBundle_.present) return false;
  if (version) *version = systemBundle_.version;
  if (platformVersion) *platformVersion = systemBundle_.platformVersion;
  if (appsVersion) *appsVersion = systemBundle_.appsVersion;
  if (modelNames) *modelNames = systemBundle_.modelNames;
  if (folder) *folder = systemBundle_.folder;
  if (fromWevon) *fromWevon = systemBundle_.fromWevon;
  return true;
}

Package* PackageDB::FindPackage(const char* id) {
  if (!id) return nullptr;
  auto found = packages_.find(id);
  return found != packages_.end() ? found->second : nullptr;
}

Package* PackageDB::FindGroup(const char* name) {
  if (!name) return nullptr;
  auto found = matchedGroups_.find(name);
  return found != matchedGroups_.end() ? found->second : nullptr;
}

Package* PackageDB::FindPreservedItem(const char* name) {
  if (!name) return nullptr;
  auto found = preservedItems_.find(name);
  return found != preservedItems_.end() ? found->second : nullptr;
}

PackageItem* PackageDB::FindItem(const char* id) { return id ? FindItem(std::string(id)) : nullptr; }

// Package ids take precedence over matched group names, and preserved items come last. The latter
// are searched only while they are listed, so deselected items cannot be found here, although
// FindPreservedItem still returns them.
PackageItem* PackageDB::FindItem(const std::string& id) {
  auto in = [&id](const std::map<std::string, Package*>& items) -> Package* {
    auto found = items.find(id);
    return found != items.end() ? found->second : nullptr;
  };
  if (Package* package = in(packages_)) return package;
  if (Package* group = in(matchedGroups_)) return group;
  return preservedItemsListed_ ? in(preservedItems_) : nullptr;
}

// Returns the first active package with the system flag in id order, or null, which callers have
// to handle.
Package* PackageDB::GetSystemPackage() {
  for (const auto& [id, package] : packages_) {
    if (package->HasFlag(PackageItem::kSystem) && package->IsActive()) return package;
  }
  return nullptr;
}

// The id must match exactly, while the path is compared without regard to case. An id without a
// candidate gives false.
bool PackageDB::IsPreferredSource(const char* id, const char* sourcePath) const {
  if (!id || !sourcePath) return false;
  auto found = candidates_.find(id);
  return found != candidates_.end() && strcasecmp(found->second.location.c_str(), sourcePath) == 0;
}

// The output is cleared before anything else, so it is empty whenever the result is false.
bool PackageDB::FindPackageNameForModule(const char* moduleName, std::string* packageName) {
  packageName->clear();
  if (!moduleName) return false;
  auto holds = [moduleName](Package* package) {
    for (int i = 0; i < package->GetModuleCount(); ++i) {
      if (strcasecmp(package->GetModule(i)->GetText(PackageItem::kName), moduleName) == 0) return true;
    }
    return false;
  };
  for (const auto& [id, package] : packages_) {
    bool hit = holds(package);
    // Looks one level down. A module found in a child is still reported under the name of the
    // package from packages_, not that of the child.
    for (int i = 0; !hit && i < package->GetChildCount(); ++i) hit = holds(package->GetChild(i));
    if (hit) {
      *packageName = package->GetText(PackageItem::kName);
      return true;
    }
  }
  return false;
}

// Goes through the file list and compares the package's own module, without regard to case. A
// package with two matching files appears twice in the result.
int PackageDB::FindPackagesUsingModule(const char* moduleName, std::vector<Package*>* packages) {
  packages->clear();
  if (!moduleName) return 0;
  for (PackageFile* file : files_) {
    DeviceModule* module = file->GetModulePtr(0);
    if (module && file->GetParent() && strcasecmp(module->GetName(), moduleName) == 0) {
      packages->push_back(static_cast<Package*>(file->GetParent()));
    }
  }
  return static_cast<int>(packages->size());
}

// Packages without a load action are passed over, since their dependencies do not matter for this
// load.
Package* PackageDB::FindPackageWithUnresolvedDependency() {
  for (const auto& [id, package] : packages_) {
    if (package->GetLoadAction() != 0 && package->HasUnresolvedDependency(this)) {
      return package;
    }
  }
  return nullptr;
}

Package* PackageDB::FindPackageWithMissingDependencies(const DeviceConfig* config) {
  Package* first = FindPackageWithUnresolvedDependency();
  if (!first || languagesFromPackages_) return first;
  std::set<std::string> unlisted;
  if (config) {
    for (const DeviceConfig::GroupPtr& group : config->GetModuleGroups()) {
      const char* name = group ? group->GetName() : nullptr;
      // The same test PreserveDeviceModules uses for groups the database does not know.
      if (name && !FindPackage(name) && !FindGroup(name)) unlisted.insert(name);
    }
  }
  if (unlisted.empty()) return nullptr;
  for (const auto& [id, package] : packages_) {
    if (package->GetLoadAction() == 0 || package->GetDependencies().empty() ||
        !package->HasUnresolvedDependency(this)) {
      continue;
    }
    for (const PackageDependency& dependency : package->GetDependencies()) {
      if (!unlisted.count(dependency.id)) return package;
    }
  }
  return nullptr;
}

// Adds up attributes of the modules that result from the load, split by module type. Files that
// are neither active nor due to be loaded do not count, nor do those without a resulting module.
void PackageDB::ComputeLoadSizes(uint32_t* systemBytes, uint32_t* applicationBytes, void*, bool force) {
  *systemBytes = 0;
  *applicationBytes = 0;
  for (PackageFile* file : files_) {
    if (!file->IsActive() && file->GetLoadAction() == 0) continue;
    DeviceModule* module = file->GetResultingModule(this, force);
    if (!module) continue;
    DeviceModule* packageModule = file->GetModulePtr(0);
    switch (module->GetType()) {
      case DeviceModule::kIntel: *systemBytes += static_cast<uint32_t>(module->GetAttribute(3)); break;
      case DeviceModule::kArm: {
        int flash = module->GetAttribute(4);
        // A zero on the resulting module is replaced by the value of the package's module, but
        // only when languagesFromPackages_ is set.
        if (flash == 0 && languagesFromPackages_ && packageModule) flash = packageModule->GetAttribute(4);
        *systemBytes += static_cast<uint32_t>(flash);
        break;
      }
      case DeviceModule::kJava:
        // With no device action for the file, the size is taken from the package's module if there
        // is one.
        if (file->GetDeviceAction(this, force) == 0 && packageModule) module = packageModule;
        *applicationBytes += static_cast<uint32_t>(module->GetAttribute(3));
        break;
      default: break;
    }
  }
}

int32_t PackageDB::ComputeAvailableSpace(uint32_t usableBytes, uint32_t systemBytes, uint32_t applicationBytes,
                                         bool nand) {
  // Signed throughout: a system larger than the usable flash leaves a
  // negative room, never a wrapped-around large one.
  int64_t d = static_cast<int64_t>(usableBytes) - static_cast<int64_t>(systemBytes);
  // With 1000 usable and 200 system bytes on NAND, d is 800 and x is 700; seven eighths of that is
  // 612 after rounding down, from which the install overhead is taken.
  int64_t x = nand ? static_cast<int64_t>(static_cast<double>(d) * 0.875) : d;
  int64_t scaled = x * 7;
  // Plain division would round negative values towards zero. For d = -10 without NAND, scaled is
  // -70 and the result is -9, not -8, so a shortfall is never understated.
  int64_t y = scaled >= 0 ? scaled / 8 : -((-scaled + 7) / 8);
  int64_t result = y - static_cast<int64_t>(scaleForInstallOverhead(applicationBytes));
  // The difference of two 32-bit unsigned values can exceed the signed range, so the result is
  // clamped before the cast.
  if (result < INT32_MIN) return INT32_MIN;
  if (result > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(result);
}

uint32_t PackageDB::GetHiddenPackagesSize() {
  uint32_t sum = 0;
  for (const auto& [id, package] : packages_) {
    if (package->HasFlag(PackageItem::kHidden) && package->GetLoadAction() != 0) {
      sum += static_cast<uint32_t>(package->GetValue(3));
    }
  }
  return sum;
}

// Two sources: without languagesFromPackages_ it is the highest value among the root's modules,
// otherwise the first nonzero value of a file due to be loaded, in list order. Both give 0 if
// nothing is found.
int PackageDB::GetResultingJVMLevel() {
  if (!languagesFromPackages_) {
    int level = 0;
    for (int i = 0; i < root_->GetModuleCount(); ++i) level = std::max(level, root_->GetModule(i)->GetValue(5));
    return level;
  }
  for (PackageFile* file : files_) {
    if (file->GetLoadAction() != 0 && file->GetValue(5) != 0) return file->GetValue(5);
  }
  return 0;
}

// Acts only when the system package is being updated or added. Hidden packages are left alone even
// if recommended, and RefreshSelection is not called here.
void PackageDB::SelectRecommendedPackages() {
  Package* system = GetSystemPackage();
  if (!system) return;
  int action = system->GetDeviceAction(this, false);
  if (action != PackageItem::kUpdated && action != PackageItem::kAdded) return;
  for (const auto& [id, package] : packages_) {
    if (package->HasFlag(PackageItem::kRecommended) && !package->HasFlag(PackageItem::kHidden)) {
      package->SetSelected(true);
    }
  }
}

int PackageDB::FindPackagesOfModule(const char* moduleName, std::vector<::Package*>* packages) {
  std::vector<Package*> found;
  FindPackagesUsingModule(moduleName, &found);
  // A vector of one pointer type cannot stand in for a vector of another, so the pointers are
  // converted one by one.
  packages->assign(found.begin(), found.end());
  return static_cast<int>(packages->size());
}

// A null name counts as not present and gives true.
bool PackageDB::notInModuleNameSet(const char* moduleName) {
  return !moduleName || modulesByName_.find(moduleName) == modulesByName_.end();
}

}  // namespace packagedb
