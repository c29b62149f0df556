// Which Java modules a write loads, erases and keeps, whether every module
// to load finds what it depends on, and whether the result fits.

#include <strings.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/Package.h"
#include "device_config/PackageDB.h"
#include "device_config/PackageFile.h"
#include "device_config/java/JavaModule.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "platform/system/Message.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

// Tag and level for this file's log lines.
constexpr const char* kLogTag = "JavaProgrammer";
constexpr int kLogError = 1;

constexpr int kTaskWriteJavaModules = 17;
constexpr int kTextErasingApplicationData = 6167;
constexpr UINT kTextMissingFiles = 6278;

// The first is a problem kind put in the problem list. The second is the code ValidateLoad
// returns, separate from LoadProblem::kMissingDependency, which is the kind reported along with
// it.
constexpr int kDependencyRead = 5;
constexpr int kMissingDependency = 17;
constexpr uint32_t kDependencyBufferSize = 32768;
constexpr size_t kMessageLimit = 4096;

// Kilobytes that should remain for data before ValidateLoad warns; the lower limit applies when
// HardwareIdLowByteIs8 is true.
constexpr int kLowSpaceKBOnByte8 = 350;
constexpr int kLowSpaceKB = 1024;

// The name a load-list entry is matched to device modules under: a member
// of a sibling set answers for the set.
const char* ComparisonName(const DeviceModule& module) {
  return module.IsSibling() ? module.GetSiblingBaseName() : module.GetName();
}

// A package that the planned load installs, downgrades, or updates with a
// file that really changes, still needs its self-destructing module.
bool PackageNeedsModule(Package& package, PackageDB& packages) {
  const int state = package.GetUpdateState(&packages, false);
  if (state == PackageItem::kAdded || state == PackageItem::kDowngraded) return true;
  if (state != PackageItem::kUpdated) return false;
  for (int i = 0; i < package.GetModuleCount(); ++i) {
    PackageFile* file = package.GetModule(i);
    // A file that does not change cannot be the reason to load the module again, so only the
    // others are looked at.
    if (!file || file->GetUpdateState(&packages, false) == PackageItem::kUnchanged) continue;
    DeviceModule* packageSide = file->GetModule(0).get();
    DeviceModule* deviceSide = file->GetModule(1).get();
    if (!packageSide) continue;
    // With a module on the device, a different version decides. With none there, the file counts
    // only if its language code is 0, so an absent language-specific module does not keep the
    // self-destructing one in the load.
    if (deviceSide ? packageSide->IsDifferentVersion(*deviceSide)
                   : file->GetValue(PackageItem::kValueLanguageCode) == 0)
      return true;
  }
  return false;
}

// The module names of a group, up to the first empty one.
template <typename Visit>
void ForEachGroupModule(const MorrowkitModuleGroup& group, Visit visit) {
  for (uint32_t i = 0;; ++i) {
    const char* name = group.GetModule(i);
    if (!name || !*name) return;
    visit(name);
  }
}

bool NewConfigurationHasGroup(DeviceConfig& target, const char* name) {
  for (const auto& group : target.GetModuleGroups()) {
    // Groups without a name can never match, and case is ignored.
    const char* own = group ? group->GetName() : nullptr;
    if (own && strcasecmp(own, name) == 0) return true;
  }
  return false;
}

}  // namespace

// Starts from every Java module of the target and narrows the load down by what the device already
// holds. The lists carry plain pointers: the load list into target, the erase and keep lists into
// this object's modules, so neither may change while the lists are in use.
int JavaProgrammer::PlanLoad(DeviceConfig& target, bool applicationAreaErased, ModuleList& loadList,
                             ModuleList& eraseList, ModuleList& keepList, PackageDB& packages) {
  loadList.clear();
  eraseList.clear();
  keepList.clear();
  for (const auto& module : target.GetModules())
    if (module && module->GetType() == DeviceModule::kJava) loadList.push_back(module.get());
  // With the application area erased nothing on the device is left to compare, erase or keep, so
  // the full load stands.
  if (applicationAreaErased) return 0;

  for (const auto& held : modules) {
    if (!held) continue;
    bool matched = false;
    for (auto entry = loadList.begin(); entry != loadList.end();) {
      DeviceModule* candidate = *entry;
      // Case is ignored. A sibling is compared by its base name, so several load entries can match
      // one held module.
      if (strcasecmp(ComparisonName(*candidate), held->GetName()) != 0) {
        ++entry;
        continue;
      }
      matched = true;
      const bool sibling = candidate->IsSibling();
      // The same version needs no write and leaves the load list. A different version stays in it
      // and, being matched, is not put on the erase list.
      if (candidate->IsSameVersion(*held))
        entry = loadList.erase(entry);
      else
        ++entry;
      // A plain name is settled by its first match. For a sibling the search goes on, so that each
      // member of the set is compared with the held module.
      if (!sibling) break;
    }
    if (!matched) eraseList.push_back(held.get());
  }

  for (auto entry = loadList.begin(); entry != loadList.end();) {
    DeviceModule* module = *entry;
    bool stays = true;
    std::vector<Package*> owners;
    // Only modules owned by at least one package can be dropped here. One owner that still needs
    // the module is enough to keep it in the load.
    if (module->IsSelfDestruct() && packages.FindPackagesOfModule(module->GetName(), &owners) > 0) {
      stays = false;
      for (Package* owner : owners)
        if (owner && PackageNeedsModule(*owner, packages)) {
          stays = true;
          break;
        }
    }
    entry = stays ? entry + 1 : loadList.erase(entry);
  }

  // With a system package the keep list stays empty, and every unmatched device module remains
  // marked for erasing.
  if (packages.HasSystemPackage()) return 0;

  // Modules of a device group that the database keeps as a package of its
  // own stay with that group.
  NameSet preserved;
  for (const auto& group : groups) {
    const char* name = group ? group->GetName() : nullptr;
    if (!name || NewConfigurationHasGroup(target, name) || !packages.inPackageNameSet(name)) continue;
    ForEachGroupModule(*group, [&](const char* module) { preserved.insert(module); });
  }
  for (auto entry = eraseList.begin(); entry != eraseList.end();) {
    const char* name = (*entry)->GetName();
    // Moves a module from erase to keep, so it is never on both lists.
    if (preserved.count(name) || packages.notInModuleNameSet(name)) {
      keepList.push_back(*entry);
      entry = eraseList.erase(entry);
    } else {
      ++entry;
    }
  }
  return 0;
}

// Fills problems and returns nonzero only when the dependency check fails. Too little space
// returns 0 as well, so the caller has to read the list and not just the code.
int JavaProgrammer::ValidateLoad(DeviceConfig& target, std::vector<LoadProblem>& problems, bool,
                                 bool applicationAreaErased, PackageDB& packages) {
  if (!packages.HasSystemPackage()) {
    ModuleList loadList, eraseList, keepList;
    // Planned afresh here, because what stays on the device depends on the keep list.
    PlanLoad(target, applicationAreaErased, loadList, eraseList, keepList, packages);

    // What the device holds after the write. Looked up by view, so that
    // checking a dependency allocates nothing.
    std::set<std::string, std::less<>> present;
    // Taken from the whole target, not the load list: modules already on the device in the same
    // version were dropped from the load but still satisfy dependencies.
    for (const auto& module : target.GetModules())
      if (module && module->GetType() == DeviceModule::kJava) present.insert(module->GetName());
    for (DeviceModule* module : keepList) present.insert(module->GetName());
    const CDeviceXMLSrc* deviceList = packages.GetDeviceList();
    auto provided = [&](std::string_view name) {
      if (present.find(name) != present.end()) return true;
      if (!deviceList) return false;
      // A name that is not present may be an alias. It is followed one step, and its target must
      // itself be present.
      auto alias = deviceList->ModuleAliases().find(std::string(name));
      return alias != deviceList->ModuleAliases().end() && present.count(alias->second) > 0;
    };

    std::vector<char> names(kDependencyBufferSize);
    for (DeviceModule* module : loadList) {
      const char* path = module->GetPath();
      // Makes the buffer read as an empty list if the call writes nothing, instead of showing the
      // previous module's names.
      names[0] = '\0';
      const int rc = loaderGetFileDependencies(path, names.data(), kDependencyBufferSize);
      if (rc != 0) {
        LOG_PRINT(kLogTag, kLogError, "ERROR: Failed to get file dependencies for %s, rc= %d", path, rc);
        problems.emplace_back(kDependencyRead, rc, nullptr, nullptr);
        return rc;
      }
      // NUL-separated names up to an empty one; never past the buffer.
      const char* const end = names.data() + kDependencyBufferSize;
      for (const char* name = names.data(); name < end && *name;) {
        const std::string_view dependency(name, strnlen(name, static_cast<size_t>(end - name)));
        name += dependency.size() + 1;
        if (provided(dependency)) continue;
        LOG_PRINT(kLogTag, 10, "Module: %s missing dependency %.*s", path, static_cast<int>(dependency.size()),
                  dependency.data());
        std::string application;
        if (!packages.FindPackageNameOfModule(module->GetName(), &application)) application = "??";
        std::string format, text;
        LoadResourceString(kTextMissingFiles, &format);
        platform::FormatMessageInserts(format.c_str(), {platform::MessageInsert::Text(application.c_str())},
                                       kMessageLimit, false, &text);
        problems.emplace_back(LoadProblem::kMissingDependency, 0, nullptr, text.c_str());
        // Stops at the first missing dependency, so at most one is reported and the space check
        // below is not reached.
        return kMissingDependency;
      }
    }
  }

  uint32_t usable = 0, nand = 0;
  target.GetParameter(DeviceConfig::kUsableFlashSizeBytes, &usable);
  target.GetParameter(DeviceConfig::kNANDDevice, &nand);
  uint32_t addBytes = 0, removeBytes = 0;
  packages.ComputeLoadSizes(&addBytes, &removeBytes, 0, 0);
  const int32_t left = packages.ComputeAvailableSpace(usable, addBytes, removeBytes, nand != 0);
  // With -1500 bytes left this gives -1, a shortfall of 1 KB. With -500 it gives 0, which passes
  // as fitting but falls under the low-space warning.
  const int kb = left / 1024;  // toward zero: a part of a KB short is no shortfall
  if (kb < 0) {
    LOG_PRINT(kLogTag, kLogError, "Error: Selected applications require on the device is shortfall of %d KB", -kb);
    problems.emplace_back(LoadProblem::kDoesNotFit, -kb, nullptr, nullptr);
  } else if (kb < (target.HardwareIdLowByteIs8() ? kLowSpaceKBOnByte8 : kLowSpaceKB)) {
    LOG_PRINT(kLogTag, kLogError, "Warning: Selected applications require is only leaving %d KB for data.", kb);
    problems.emplace_back(LoadProblem::kLowDataSpace, kb, nullptr, nullptr);
  }
  return 0;
}

// Plans the load again and turns it into at most one task; when nothing is to be written or
// erased, tasks is left as it was.
int JavaProgrammer::BuildLoadLists(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                                   LoaderTaskList& tasks, PackageDB& packages, ModuleList* modulesToLoad) {
  ModuleList loadList, eraseList, keepList;
  PlanLoad(target, applicationAreaErased, loadList, eraseList, keepList, packages);
  // The caller's list is optional and is added to, not replaced. It gets nothing when the
  // application area is erased.
  if (!applicationAreaErased && modulesToLoad)
    modulesToLoad->insert(modulesToLoad->end(), loadList.begin(), loadList.end());
  // An erased application area needs the task even if both lists are empty. If only the
  // application data was erased, the same task is queued with the text for that step.
  if (!loadList.empty() || !eraseList.empty() || applicationAreaErased)
    tasks.push_back(LoaderTask{kTaskWriteJavaModules, 0});
  else if (applicationDataErased)
    tasks.push_back(LoaderTask{kTaskWriteJavaModules, kTextErasingApplicationData});
  return 0;
}
