// The languages of the device, the refresh of the selection, the device's
// modules beside the module files, and what the device holds after the
// load.

#include <map>
#include <memory>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace packagedb {

// Rebuilds the language list from one of two places: the packages that have a load action, or the
// device's configuration by way of the device description. With neither available, the list is
// empty and languagesKnown_ stays false, which tells "unknown" apart from "none".
int PackageDB::ComputeLanguages() {
  languageIds_.clear();
  languagesKnown_ = false;
  if (languagesFromPackages_) {
    for (auto& [id, package] : packages_) {
      const int language = package->GetValue(7);
      if (language == 0) continue;
      package->RefreshState(this);
      // The load action is read after the refresh, so it reflects the current state. Nothing
      // removes duplicates: two such packages with language 9 put 9 in the list twice and add 2 to
      // the returned count.
      if (package->GetLoadAction() != 0) languageIds_.push_back(static_cast<uint32_t>(language));
    }
    languagesKnown_ = true;
  } else if (config_) {
    languagesKnown_ = deviceDescription_.GetDeviceLanguages(*config_, &languageIds_);
  }
  return static_cast<int>(languageIds_.size());
}

// Languages and package states depend on each other: the list is built from load actions, and the
// refresh is given this database with its list. The second round therefore repeats both steps with
// the outcome of the first, and its refresh supplies the result. There is no further loop until
// things settle.
int PackageDB::RefreshSelection() {
  root_->Unmark();
  ComputeLanguages();
  root_->RefreshState(this);
  ComputeLanguages();
  return root_->RefreshState(this);
}

// Pairs package files with what is on the device by name: slot 0 of a file holds the module used
// for the lookup, and slot 1 receives the device's module.
void PackageDB::MatchDeviceModules(DeviceConfig* config) {
  if (!config) return;
  std::map<std::string, std::shared_ptr<DeviceModule>> byName;
  auto add = [&byName](const std::shared_ptr<DeviceModule>& module, const char* name) {
    // emplace keeps the first entry for a name, so an ordinary module wins over the OS or radio
    // module entered later under the same name. A null name is filed as an empty string.
    if (module) byName.emplace(name ? name : "", module);
  };
  for (const DeviceConfig::ModulePtr& module : config->GetModules()) {
    if (!module) continue;
    // The name is brought up to date before it serves as a key; a stale one would miss its file.
    module->UpdateName();
    add(module, module->GetName());
  }
  if (const DeviceConfig::ModulePtr& os = config->GetOSModule()) {
    os->UpdateName();
    std::string name = os->GetName();
    // An OS module without a name borrows one from the target's package file, from slot 0 if that
    // is filled and otherwise from slot 1, so that it can still be matched.
    if (name.empty() && target_) {
      if (auto* file = dynamic_cast<PackageFile*>(target_->GetPackageItem())) {
        DeviceModule* named = file->GetModulePtr(0) ? file->GetModulePtr(0) : file->GetModulePtr(1);
        if (named) name = named->GetName();
      }
    }
    add(os, name.c_str());
  }
  if (DeviceModule* radio = config->GetVandrelModule()) {
    // GetVandrelModule gives a bare pointer. The loop finds the shared pointer that owns the same
    // object, so that the map and later the file share ownership.
    for (const DeviceConfig::ModulePtr& module : config->GetModules()) {
      if (module.get() != radio) continue;
      radio->UpdateName();
      add(module, radio->GetName());
      break;
    }
  }
  for (PackageFile* file : files_) {
    DeviceModule* module = file->GetModulePtr(0);
    if (!module) continue;
    // A sibling is looked up by its base name, so several siblings can be paired with the same
    // device module.
    const char* key = module->IsSibling() ? module->GetSiblingBaseName() : module->GetName();
    auto found = byName.find(key ? key : "");
    // Without a match slot 1 is left as it was, not cleared.
    if (found != byName.end()) file->SetModule(1, found->second);
  }
}

// Writes the expected content of the device into the given configuration. The languages are
// computed first because the filter on files below asks HasLanguage.
void PackageDB::BuildResultingDeviceConfig(DeviceConfig* config) {
  if (!config) return;
  ComputeLanguages();
  config->SetLanguageCodes(languageIds_);
  for (PackageFile* file : files_) {
    const int code = file->GetValue(PackageItem::kValueLanguageCode);
    // Code 0 means the file is not tied to a language and passes. A file with code 9 passes only
    // if 9 is among the computed languages.
    if (code != 0 && !HasLanguage(static_cast<uint32_t>(code))) continue;
    // A file drops out only when it is neither active nor has a load action; either one is enough
    // to keep its module.
    if (!file->IsActive() && file->GetLoadAction() == 0) continue;
    if (const std::shared_ptr<DeviceModule>& module = file->GetModule(0)) config->AddModule(module);
  }
  for (auto& [id, package] : packages_) {
    if (id.empty() || package->GetLoadAction() == 0) continue;
    // Packages get a newly created group here, while the preserved items below pass on the group
    // they already share.
    config->AddModuleGroup(DeviceConfig::ShareGroup(package->CreateModuleGroup()));
  }
  for (auto& [name, item] : preservedItems_) {
    if (name.empty() || item->GetLoadAction() == 0) continue;
    if (const std::shared_ptr<MorrowkitModuleGroup>& group = item->GetSharedSourceGroup()) {
      config->AddModuleGroup(group);
    }
  }
  if (target_) {
    if (auto* file = dynamic_cast<PackageFile*>(target_->GetPackageItem())) {
      config->SetOSModule(file->GetModule(0));
    }
  }
  // A level of 0 leaves the configuration's own JVM level untouched.
  if (const int level = GetResultingJVMLevel()) config->SetParameter(DeviceConfig::kJVMLevel, static_cast<uint32_t>(level));
}

}  // namespace packagedb
