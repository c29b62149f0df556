/*
 * Builds a tree of packages from a registry key and its sub-keys. Load opens the parent key and
 * calls LoadPackageKey, which gathers the module files, creates the package, and calls itself for
 * child package keys before hanging the package below its parent. Two sub-key walks share the
 * KeyWalk context: one fills the file entries, the other the child names. The constructor reads
 * the screen model lists once, and later condition tests use that copy.
 */
#include "packages/sources/RegistryPackageSource.h"

#include <map>
#include <vector>

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"

namespace {

// What a sub-key walk reads from a package key.
struct KeyWalk {
  // Set for the file walk only; AddFileKey uses it without a check, while CollectChildKey needs
  // just the name list.
  std::map<std::string, ModuleFileEntry>* entries = nullptr;
  std::vector<std::string> children;
};

// A sub-key with "Flags" (bit 31 clear) and "Path" names one module file.
bool AddFileKey(RegKey& key, const char* name, void* context) {
  auto* walk = static_cast<KeyWalk*>(context);
  RegKey sub(key, name, true, win::KEY_READ);
  DWORD flags = 0;
  std::string path;
  if (sub.QueryDWORD("Flags", &flags) && sub.QueryString("Path", &path) &&
      !(flags & RegistryPackageSource::kChildPackage)) {
    (*walk->entries)[name] = ModuleFileEntry{path, name, flags & ModuleFileEntry::kConditionMask};
  }
  return true;
}

// A sub-key whose "Flags" has bit 31 set may be a child package.
bool CollectChildKey(RegKey& key, const char* name, void* context) {
  auto* walk = static_cast<KeyWalk*>(context);
  RegKey sub(key, name, true, win::KEY_READ);
  DWORD flags = 0;
  if (sub.QueryDWORD("Flags", &flags) && (flags & RegistryPackageSource::kChildPackage)) {
    // Only the name is noted here; the child is loaded after the enumeration has ended.
    walk->children.emplace_back(name);
  }
  return true;
}

}  // namespace

RegistryPackageSource::RegistryPackageSource(const char* parentKeyPath, const char* keyName, uint32_t hardwareId,
                                             uint64_t systemVersion)
    : parentKeyPath_(parentKeyPath ? parentKeyPath : ""), keyName_(keyName ? keyName : "") {
  if (hardwareId != 0) AddHardwareId(hardwareId);
  systemVersion_ = systemVersion;
  specificationType_ = 0;
  models_ = ScreenModelLists::Read();
  RegKey parent(win::HKEY_CURRENT_USER, parentKeyPath_.c_str(), false, win::KEY_READ);
  if (!parent.Handle()) return;
  RegKey key(parent, keyName_.c_str(), false, win::KEY_READ);
  // Both keys are local and close on return, so Load opens the parent again.
  valid_ = key.Handle() != nullptr;
}

int RegistryPackageSource::GetPackageSummaries(std::list<PackageSummary>* summaries) {
  summaries->clear();
  // This source offers no summaries and reports success, whatever its stored status is.
  return kOk;
}

int RegistryPackageSource::Load(PackageDB* db, uint32_t flags, const std::atomic<bool>*) {
  if (!db || !(flags & PackageDB::loadApplications)) return 0;
  RegKey parent(win::HKEY_CURRENT_USER, parentKeyPath_.c_str(), true, win::KEY_READ);
  if (!parent.Handle()) return 1;
  return LoadPackageKey(parent, keyName_.c_str(), db, db->GetRoot()) ? 0 : 1;
}

bool RegistryPackageSource::LoadPackageKey(RegKey& parent, const char* keyName, PackageDB* db,
                                           Package* parentPackage) {
  RegKey key(parent, keyName, true, win::KEY_READ);
  if (!key.Handle()) return false;
  std::string displayName;
  std::string description;
  key.QueryString("DisplayName", &displayName);
  key.QueryString("Description", &description);
  DWORD flags = 0;
  // Only the low three bits are compared, so bit 31 of a child key does not matter: 0x8000000C & 7
  // is 4 and passes. The test comes before the package is created, which leaves nothing to undo.
  if (!key.QueryDWORD("Flags", &flags) || (flags & 7) != kPackageKey) return false;

  std::map<std::string, ModuleFileEntry> entries;
  std::string path;
  if (key.QueryString("Path", &path)) {
    // The mask removes the key type and bit 31: 0x8000000C becomes 0x08, the small-screen
    // condition.
    entries[keyName] = ModuleFileEntry{path, keyName, flags & ModuleFileEntry::kConditionMask};
  }
  KeyWalk files;
  files.entries = &entries;
  key.EnumSubKeys(AddFileKey, &files);

  auto* package = new Package(db, this);
  package->SetText(PackageItem::kName, qor::QORString(displayName.c_str()));
  package->SetText(PackageItem::kDescription, qor::QORString(description.c_str()));
  package->SetText(PackageItem::kId, qor::QORString(keyName));

  const TargetDevice* target = db->GetTargetDevice();
  int counted = 0;
  for (const auto& [name, entry] : entries) {
    if (!PassesConditions(target, entry.conditions, models_)) continue;
    std::shared_ptr<DeviceModule> module = db->CreateModule(entry.path.c_str(), 0);
    // A file whose module cannot be created is passed over, and the others still count.
    if (!module) continue;
    auto* file = new packagedb::PackageFile(db, std::move(module), nullptr);
    package->AddModuleFile(file, false);
    db->AddPackageFile(file);
    ++counted;
  }
  // A key that names files of which none is usable yields no package. A key that names no files is
  // kept, so it can serve as a mere parent of child packages. Deleting here, before the children
  // are loaded, means that no child hangs on the package yet.
  if (!entries.empty() && counted == 0) {
    delete package;
    return false;
  }
  KeyWalk children;
  key.EnumSubKeys(CollectChildKey, &children);
  // The result is ignored, so a child that fails does not take its parent or its siblings with it.
  for (const std::string& child : children.children) LoadPackageKey(key, child.c_str(), db, package);
  parentPackage->AddPackage(package, nullptr);
  // Entered in the source's own list as well, so that the source can clear the package's pointer
  // to it later. Children are entered before their parent.
  AddPackage(package);
  return true;
}
