// The user's registered packages: descriptor files and registry packages
// under the packages key, the re-scan of the application folder after an
// installation, and the packages the user removed ("Deleted").

#include <strings.h>

#include <list>
#include <set>
#include <string>

#include "device_config/DeviceConfig.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/sources/PackageSource.h"
#include "packages/sources/PackageSummary.h"

namespace packagedb {

namespace {

constexpr REGSAM kReadWrite = win::KEY_READ | win::KEY_WRITE;
// DWORD held in both hives. Comparing the machine's value with the user's copy decides whether the
// application folder is scanned again and whether the user's registrations survive.
constexpr const char* kInstallSignature = "InstallSignature";
// String stamp that is consulted when the machine has no signature or when both signatures are
// equal.
constexpr const char* kInstallerTimestamp = "InstallerTimestamp";
// Applications of the device itself, never copied as registry packages.
constexpr const char* kBuiltInApplications[] = {"Calculator", "Calendar and Tasks", "MemoPad"};

// A null name becomes an empty id. Only the id and the location are filled in; the other fields
// keep their defaults.
PackageCandidate NamedCandidate(const char* name, const std::string& location) {
  PackageCandidate candidate;
  candidate.id = name ? name : "";
  candidate.location = location;
  return candidate;
}

// Uses the same normalisation that AddPackageSource applies to its keys, so two spellings of one
// path can be compared as the same file.
std::string FullPath(const std::string& path) {
  std::string full;
  NormalizePathOrUrl(&full, path.c_str());
  return full;
}

}  // namespace

// Returns how many sources have status kOk; a source with another status is left out of the count
// but is not removed here. A null or empty folder does not mean "nothing": it adds one source with
// an empty path and returns 1 whatever that source's status is.
int PackageDB::AddSourcesInFolder(const char* folder, const char* pattern, uint32_t hardwareId, uint64_t version,
                                  int type, bool flag, PackageSpecification* specification) {
  if (!folder || !*folder) {
    AddPackageSource("", hardwareId, version, type, flag, specification);
    return 1;
  }
  // The set yields each path once and in sorted order, so sources are added in an order that does
  // not depend on the file system.
  std::set<std::string> files;
  ListFiles(folder, pattern ? pattern : "*", false, &files, 0);
  int count = 0;
  for (const std::string& path : files) {
    PackageSource* source = AddPackageSource(path.c_str(), hardwareId, version, type, flag, specification);
    if (source && source->GetStatus() == PackageSource::kOk) ++count;
  }
  return count;
}

// Callback for the subkeys of ApplicationInfo. The context must be the PackageDB itself, because
// it is cast back without a check.
bool PackageDB::copyApplicationInfoKey(RegKey& key, const char* name, void* context) {
  auto* db = static_cast<PackageDB*>(context);
  if (!name) return true;
  for (const char* builtIn : kBuiltInApplications) {
    // The comparison ignores case, so a key named "memopad" is skipped just like "MemoPad".
    if (strcasecmp(name, builtIn) == 0) return true;
  }
  RegKey packages(win::HKEY_CURRENT_USER, db->packagesKey_.c_str(), true, kReadWrite);
  if (packages.Handle()) packages.CopyTree(name, key, name);
  db->AddRegistryPackageSource(name);
  return true;
}

// Callback for the subkeys of the packages key. Such a package has no descriptor file, so its
// candidate carries the fixed location "Registry" where a descriptor's candidate carries a path.
bool PackageDB::addRegistryPackageKey(RegKey&, const char* name, void* context) {
  auto* db = static_cast<PackageDB*>(context);
  if (!name) return true;
  db->AddRegistryPackageSource(name);
  PackageCandidate candidate = NamedCandidate(name, "Registry");
  db->AddCandidate(name, &candidate);
  return true;
}

// Callback for the values of the packages key, where the value name is the package id and the data
// is the descriptor path. Values of another type and values that cannot be read are passed over
// without being removed.
bool PackageDB::addRegisteredDescriptor(RegKey& key, const char* name, DWORD type, void* context) {
  auto* db = static_cast<PackageDB*>(context);
  if (!name || type != win::REG_SZ) return true;
  std::string path;
  if (!key.QueryString(name, &path)) return true;
  // The marks come from AddSpecificationSources, which turns down whole folders. A registration
  // that points into such a folder must not bring the descriptor back, so it is ignored but stays
  // in the registry.
  if (db->IsDescriptorMarked(path.c_str())) return true;
  // The first candidate for an id wins. A later registration of the same id adds no source; it is
  // either the same file, which is left alone, or a different one, which is noted for deletion.
  auto kept = db->candidates_.find(name);
  if (kept == db->candidates_.end()) {
    db->AddPackageSource(path.c_str(), 0, 0, 0, false, nullptr);
    PackageCandidate candidate = NamedCandidate(name, path);
    db->AddCandidate(name, &candidate);
  } else if (strcasecmp(FullPath(path).c_str(), FullPath(kept->second.location).c_str()) != 0) {
    // Only a registration of another file is a duplicate: the one the
    // candidate came from stays registered.
    db->duplicateRegistrations_.emplace_back(name);
  }
  return true;
}

// Callback for the values of the Deleted key: the id is the value name and the data is the path
// the package had when it was removed.
bool PackageDB::addDeletedPackage(RegKey& key, const char* name, DWORD type, void* context) {
  auto* db = static_cast<PackageDB*>(context);
  if (!name || type != win::REG_SZ) return true;
  std::string location;
  if (!key.QueryString(name, &location)) return true;
  db->deletedPackages_[name] = NamedCandidate(name, location);
  return true;
}

// Rebuilds the map from the registry instead of patching it. Clearing comes first, so a missing
// Deleted key leaves an empty map and not the old entries.
void PackageDB::LoadDeletedPackages() {
  deletedPackages_.clear();
  RegKey deleted(win::HKEY_CURRENT_USER, (settingsKey_ + "\\Deleted").c_str(), false, win::KEY_READ);
  if (deleted.Handle()) deleted.EnumValues(&PackageDB::addDeletedPackage, this);
}

// Works in two stages. It first decides whether the packages key is out of date and, if so,
// refills it from the application folder; then it builds sources and candidates from the
// specifications and from that key. Without a configuration or a hardware id it returns false
// before any member or registry value is changed.
bool PackageDB::LoadRegisteredPackages(DeviceConfig* config, int clientType) {
  uint32_t hardwareId = 0;
  if (!config || !config->GetParameter(DeviceConfig::kHardwareID, &hardwareId)) return false;
  hardwareId_ = hardwareId;

  RegKey machine(win::HKEY_LOCAL_MACHINE, settingsKey_.c_str(), false, win::KEY_READ);
  RegKey user(win::HKEY_CURRENT_USER, settingsKey_.c_str(), false, kReadWrite);
  bool rescan = false;
  DWORD machineSignature = 0;
  const bool hasMachineSignature = machine.Handle() && machine.QueryDWORD(kInstallSignature, &machineSignature);
  // The stamp is the fallback: it is compared when there is no machine signature to go by, and
  // also when the signatures agree.
  bool checkTimestamp = !hasMachineSignature;
  if (hasMachineSignature) {
    DWORD userSignature = 0;
    const bool hasUserSignature = user.Handle() && user.QueryDWORD(kInstallSignature, &userSignature);
    if (hasUserSignature && userSignature == machineSignature) {
      checkTimestamp = true;
    } else if (hasUserSignature && (userSignature >> 16) == (machineSignature >> 16)) {
      rescan = true;
    } else {
      // Reached when the user has no signature or the upper halves differ, for example user
      // 0x00040001 (4) against machine 0x00050002 (5). The Packages tree is then dropped before
      // the new scan.
      RegKey settings(win::HKEY_CURRENT_USER, settingsKey_.c_str(), true, kReadWrite);
      if (settings.Handle()) settings.DeleteKeyTree("Packages");
      rescan = true;
    }
  }
  if (checkTimestamp) {
    // If neither hive's key could be opened, both strings stay empty, compare equal and cause no
    // scan.
    std::string machineStamp;
    std::string userStamp;
    if (machine.Handle()) machine.QueryString(kInstallerTimestamp, &machineStamp);
    if (user.Handle()) user.QueryString(kInstallerTimestamp, &userStamp);
    if (machineStamp != userStamp) {
      rescan = true;
      RegKey settings(win::HKEY_CURRENT_USER, settingsKey_.c_str(), true, kReadWrite);
      // The user's copy takes over the machine's stamp, so the same installation does not trigger
      // another scan at the next load.
      if (settings.Handle()) settings.SetString(kInstallerTimestamp, machineStamp);
    }
  }

  // Opened after the possible deletion above, since a handle taken earlier would refer to a
  // removed key. A key that is absent, for whichever reason, forces a scan.
  RegKey packages(win::HKEY_CURRENT_USER, packagesKey_.c_str(), false, kReadWrite);
  if (!packages.Handle()) {
    packages.Open(win::HKEY_CURRENT_USER, packagesKey_.c_str(), true, kReadWrite);
    rescan = true;
  }
  if (rescan) {
    AddSourcesInFolder(applicationFolder_.c_str(), "*.ali", 0, 0, 0, false, nullptr);
    AddSourcesInFolder(applicationFolder_.c_str(), "*.alx", 0, 0, 0, false, nullptr);
    CollectCandidates();
    if (packages.Handle()) {
      // The outcome of the scan is kept as registry values, id to descriptor path, which is the
      // form addRegisteredDescriptor reads back below.
      for (const auto& [id, candidate] : candidates_) packages.SetString(id.c_str(), candidate.location);
    }
    RegKey applicationInfo(win::HKEY_CURRENT_USER, (settingsKey_ + "\\ApplicationInfo").c_str(), false,
                           win::KEY_READ);
    if (applicationInfo.Handle()) applicationInfo.EnumSubKeys(&PackageDB::copyApplicationInfoKey, this);
    // The scan's candidates, packages and sources served to fill the registry. They are dropped so
    // that the load below starts empty; otherwise addRegisteredDescriptor would find the ids
    // already taken and add no sources for them.
    candidates_.clear();
    backLevelDiscards_.clear();
    packages_.clear();
    matchedGroups_.clear();
    ClearSources();
    RegKey settings(win::HKEY_CURRENT_USER, settingsKey_.c_str(), true, kReadWrite);
    // Without a machine signature the user's copy becomes 0. If the machine later gets 0x00050001,
    // the upper halves are 0 and 5, and the user's packages are then rebuilt from nothing.
    if (settings.Handle()) settings.SetDWORD(kInstallSignature, hasMachineSignature ? machineSignature : 0);
  }

  LoadDeletedPackages();
  // Must run before the packages key is read: it marks the descriptors of refused specifications,
  // and addRegisteredDescriptor skips marked files.
  LoadSupportedSpecifications(config, clientType);

  duplicateRegistrations_.clear();
  if (packages.Handle()) {
    packages.EnumValues(&PackageDB::addRegisteredDescriptor, this);
    packages.EnumSubKeys(&PackageDB::addRegistryPackageKey, this);
    // Duplicates are deleted after the enumeration, because removing values from a key while it is
    // being enumerated can make the enumeration miss others.
    for (const std::string& name : duplicateRegistrations_) packages.DeleteValue(name.c_str());
  }
  duplicateRegistrations_.clear();
  return true;
}

// Puts the database back to its starting state and loads again. The state is gone before the load
// is tried, so when this returns false the database is left without candidates and packages and
// with hardware id 0.
bool PackageDB::Reload(DeviceConfig* config, int clientType) {
  Clear();
  ClearSources();
  candidates_.clear();
  backLevelDiscards_.clear();
  packages_.clear();
  matchedGroups_.clear();
  languagesFromPackages_ = true;
  languagesKnown_ = false;
  hardwareId_ = 0;
  chosenSystemVersion_ = 0;
  SetTargetDevice(nullptr);
  return LoadRegisteredPackages(config, clientType);
}

// Adds the packages of one descriptor file on request. Status is 0 on success, 1 for a null path
// or when no source could be made, 13 for a marked file, and otherwise the status of the source,
// which is then handed out as well so the caller can inspect it.
bool PackageDB::LoadPackageFile(const char* path, int* status, PackageSource** source, bool registerFile) {
  int ignoredStatus = 0;
  PackageSource* ignoredSource = nullptr;
  if (!status) status = &ignoredStatus;
  if (!source) source = &ignoredSource;
  *status = 0;
  *source = nullptr;
  if (!path) {
    *status = 1;
    return false;
  }
  // Tested before the lookup, so a marked file is refused even if a source for it is already
  // filed.
  if (IsDescriptorMarked(path)) {
    *status = 13;
    return false;
  }
  PackageSource* found = FindPackageSource(path);
  if (!found) {
    found = AddPackageSource(path, 0, 0, 0, false, nullptr);
    if (!found) {
      *status = 1;
      return false;
    }
    if (found->GetStatus() != PackageSource::kOk) {
      *status = found->GetStatus();
      *source = found;
      return false;
    }
  }
  *source = found;
  const std::string location = found->GetLocation() ? found->GetLocation() : "";
  std::list<PackageSummary> summaries;
  found->GetPackageSummaries(&summaries);
  // One file can describe several packages; each gets its own candidate and, when asked for, its
  // own registration, all with the same location.
  for (const PackageSummary& summary : summaries) {
    PackageCandidate candidate(summary, location);
    AddCandidate(summary.id.c_str(), &candidate);
    auto deleted = deletedPackages_.find(summary.id);
    // Loading a package again lifts its removal, but only for the file it was removed from. If the
    // same id comes from a different path, the Deleted entry stays.
    if (deleted != deletedPackages_.end() && deleted->second.location == location) {
      RegKey deletedKey(win::HKEY_CURRENT_USER, (settingsKey_ + "\\Deleted").c_str(), false, kReadWrite);
      if (deletedKey.Handle()) deletedKey.DeleteValue(summary.id.c_str());
    }
    if (registerFile) {
      RegKey packages(win::HKEY_CURRENT_USER, packagesKey_.c_str(), true, kReadWrite);
      if (packages.Handle()) packages.SetString(summary.id.c_str(), location);
    }
  }
  // The loop changed the registry only, so the map is read afresh once all entries are dealt with.
  LoadDeletedPackages();
  return true;
}

// Forgets a package and its registration. A package without an id or without a candidate changes
// nothing. One without a source loses its candidate, yet the result is still false because no
// registration was touched.
bool PackageDB::RemovePackage(Package* package) {
  if (!package) return false;
  const std::string id = package->GetText(PackageItem::kId);
  auto candidate = id.empty() ? candidates_.end() : candidates_.find(id);
  if (candidate == candidates_.end()) return false;
  PackageSource* source = package->GetSource();
  if (!source) {
    candidates_.erase(candidate);
    return false;
  }
  RegKey packages(win::HKEY_CURRENT_USER, packagesKey_.c_str(), true, kReadWrite);
  if (source->GetKind() == PackageSource::kRegistry) {
    // A registry package lives in its subkey, so removing it deletes the content itself and leaves
    // no Deleted entry.
    if (packages.Handle()) packages.DeleteKeyTree(id.c_str());
  } else {
    // For a descriptor only the registration goes; the file stays on disk. Its path is noted under
    // Deleted, where LoadPackageFile later finds it and can lift the removal.
    if (packages.Handle()) packages.DeleteValue(id.c_str());
    RegKey deleted(win::HKEY_CURRENT_USER, (settingsKey_ + "\\Deleted").c_str(), true, kReadWrite);
    if (deleted.Handle()) deleted.SetString(id.c_str(), candidate->second.location);
    LoadDeletedPackages();
  }
  // Erased last, since the Deleted entry above still reads the location through this iterator.
  candidates_.erase(candidate);
  return true;
}

}  // namespace packagedb
