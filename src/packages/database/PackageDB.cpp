// Construction, the two load sequences and the modules of module files.

#include "packages/database/PackageDB.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "device_config/targeting/TargetDevice.h"
#include "foundation/files/FileContents.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "packages/specs/PackageSpecification.h"
#include "programmers/modules/DeviceModule.h"

namespace packagedb {

namespace {

constexpr const char* kComponent = "PackageDB";

// Anything stat can reach counts, a directory included; null and empty paths do not exist.
bool PathExists(const char* path) {
  struct stat info;
  return path && *path && stat(path, &info) == 0;
}

}  // namespace

PackageDB::PackageDB(const char* applicationFolder, const char* cacheDirectory, const char* settingsRoot,
                     int languageId, const char* requestedOsVersion)
    : applicationFolder_(applicationFolder ? applicationFolder : ""),
      cacheDirectory_(cacheDirectory ? cacheDirectory : ""),
      languageId_(languageId) {
  settingsKey_ = std::string(settingsRoot ? settingsRoot : "") + "\\Loader";
  packagesKey_ = settingsKey_ + "\\Packages";
  requestedOsVersion_ = requestedOsVersion ? ParseVersion(requestedOsVersion) : 0;
  languagesFromPackages_ = true;
  Init();
}

// Only the two system types fix the system version in advance; with any other type, or with null,
// no version is taken from the specification.
PackageDB::PackageDB(PackageSpecification* specification) : specification_(specification) {
  languagesFromPackages_ = false;
  if (specification) {
    int type = specification->getType();
    if (type == PackageSpecification::kSystem || type == PackageSpecification::kSystemDependent) {
      requestedOsVersion_ = specification->getVersion();
      chosenSystemVersion_ = requestedOsVersion_;
    }
  }
  Init();
}

void PackageDB::Init() {
  root_ = new Package(this, nullptr);
  kinds_ = ModuleKinds::Standard();
  ReadUpdateCheckingSetting();
}

// Clear goes first because it still uses root_ and target_. The root package is deleted only after
// the sources and the target device are gone.
PackageDB::~PackageDB() {
  Clear();
  ClearSources();
  target_.reset();
  delete root_;
  root_ = nullptr;
  SetDevicePackageConfiguration(nullptr);
}

bool PackageDB::onProgress(const PackageCacheProgress&) {
  // Without a progress callback the copying goes on.
  return true;
}

// The list owns its files: DropPackagesAndModules deletes each one still listed.
void PackageDB::AddPackageFile(PackageFile* file) {
  if (file) files_.push_back(file);
}

// Only takes the file off the list without deleting it, so from then on the caller has to see to
// its deletion.
bool PackageDB::RemovePackageFile(PackageFile* file) {
  for (auto entry = files_.begin(); entry != files_.end(); ++entry) {
    if (*entry == file) {
      files_.erase(entry);
      return true;
    }
  }
  return false;
}

// Empties one load's results. The package tree goes before the files, and the lookup maps are
// emptied at the end, so nothing may use them for a lookup while this runs.
void PackageDB::DropPackagesAndModules() {
  root_->Clear();
  for (Package* package : backLevelRemoved_) delete package;
  backLevelRemoved_.clear();
  // The target device stays, but not with a module file freed here.
  if (target_) {
    // The comparison is by address and needs files_ intact, so it has to come before the deletion
    // loop. An item that is not in files_ stays with the target.
    PackageItem* item = target_->GetPackageItem();
    if (item && std::find(files_.begin(), files_.end(), item) != files_.end()) target_->SetPackageItem(nullptr);
  }
  for (PackageFile* file : files_) delete file;
  files_.clear();
  packages_.clear();
  matchedGroups_.clear();
  modulesByName_.clear();
  modulesByKey_.clear();
}

// Resets the state of a load but keeps the sources and the target device, so the next load can run
// over the same sources.
void PackageDB::Clear() {
  // The caller's configuration may be gone already.
  config_ = nullptr;
  DiscardPreservedItems();
  DropPackagesAndModules();
  deviceFamily_ = 0;
  systemPackageAction_ = 0;
}

void PackageDB::AddSpecificationSources() {}

bool PackageDB::HasLanguage(uint32_t id) const {
  for (uint32_t language : languageIds_) {
    if (language == id) return true;
  }
  return false;
}

// The location is normalised before the lookup while AddSource stores its key unchanged, so a
// source must be added under its normalised location to be found here.
PackageSource* PackageDB::FindPackageSource(const char* location) const {
  if (!location) return nullptr;
  std::string full;
  NormalizePathOrUrl(&full, location);
  auto found = sources_.find(full);
  return found != sources_.end() ? found->second.get() : nullptr;
}

// A source already held under this location is replaced, and pointers to it must no longer be
// used. The returned pointer is borrowed; the map keeps the source.
PackageSource* PackageDB::AddSource(const std::string& location, std::unique_ptr<PackageSource> source) {
  PackageSource* kept = source.get();
  sources_[location] = std::move(source);
  return kept;
}

bool PackageDB::RemoveSource(PackageSource* source) {
  for (auto entry = sources_.begin(); entry != sources_.end(); ++entry) {
    if (entry->second.get() == source) {
      sources_.erase(entry);
      return true;
    }
  }
  return false;
}

void PackageDB::ClearSources() { sources_.clear(); }

// Removes refusing sources for good, not just for this load: a later load for another hardware id
// sees only those that are left, unless they are added again. The iterator comes from erase, as
// the erased entry cannot be advanced.
void PackageDB::RetainAcceptingSources(uint32_t hardwareId) {
  for (auto entry = sources_.begin(); entry != sources_.end();) {
    PackageSource* source = entry->second.get();
    if (source->acceptsId(hardwareId)) {
      LOG_PRINT(kComponent, 20, "Retaining package source \"%s\"", source->GetLocation());
      ++entry;
    } else {
      LOG_PRINT(kComponent, 20, "Discarding package source \"%s\"", source->GetLocation());
      entry = sources_.erase(entry);
    }
  }
}

// The flag is checked here only between sources, and a null flag means no cancelling. Each source
// also receives it for use during its own load.
void PackageDB::LoadAllSources(uint32_t flags, const std::atomic<bool>* cancel, bool stopOnCancel) {
  for (auto& [location, source] : sources_) {
    if (stopOnCancel && cancel && *cancel) return;
    source->Load(this, flags, cancel);
  }
}

// Loads in passes: system software and applications first, then the target device is prepared,
// then applications if there is a target. False means no hardware id or a cancel; what was loaded
// before a cancel stays until the next Clear.
bool PackageDB::SelectPackageSources(DeviceConfig* config, bool loadSystemApps, const std::atomic<bool>* cancel) {
  Clear();
  // Set after Clear, which resets it. The pointer is kept after a successful return, so the
  // configuration must outlive its use by this object.
  config_ = config;
  uint32_t hardwareId = 0;
  if (!config || !config->GetParameter(DeviceConfig::kHardwareID, &hardwareId)) return false;
  deviceFamily_ = getDeviceFamilyFromHardwareID(hardwareId);
  RetainAcceptingSources(hardwareId);
  if (cancel && *cancel) return false;
  CollectCandidates();
  SetTargetDevice(nullptr);
  uint32_t first = loadSystemSoftware | loadSystemApplications;
  if (deviceFamily_ == 3) first |= ignoreNetworkFrequencies;
  LoadAllSources(first, cancel, true);
  bool prepared = PrepareTargetDevice(hardwareId);
  if (target_) {
    if (loadSystemApps && prepared) {
      LoadAllSources(loadSystemApplications, cancel, true);
      languagesFromPackages_ = GetSystemPackage() != nullptr;
    }
    for (auto& [location, source] : sources_) {
      if (cancel && *cancel) return false;
      source->Load(this, loadApplications, cancel);
    }
  }
  // A cancel during the last source's load is caught here, so a cancelled load is never linked or
  // sorted.
  if (cancel && *cancel) return false;
  performDynamicPackageLinking();
  root_->SortPackages();
  return true;
}

// Runs without a caller's configuration: it builds one from the arguments, then loads in the same
// passes as SelectPackageSources, but cannot be cancelled and does not link or sort here.
bool PackageDB::LoadPackagesFromSources(uint32_t hardwareId, int memorySizeMB, uint32_t vendorId,
                                        bool loadSystemApps) {
  Clear();
  if (memorySizeMB == 0) memorySizeMB = getDefaultFlashSizeMB(hardwareId);
  LOG_PRINT("LoadPackagesFromSources", 20, "Initiating PackageDB load for HWID=0x%08x, memory size %d", hardwareId,
            memorySizeMB);
  // The text is read once and kept for later loads; after a failed read it stays empty, so the
  // next load tries again.
  if (deviceDescriptionText_.empty()) {
    // Device definitions come from the program's own folder only: a file
    // planted in the current folder must not change them.
    std::string text;
    if (ReadFileToString(PathJoin(GetProgramFolder(), std::string("device.xml")).c_str(), &text)) {
      deviceDescriptionText_ = std::move(text);
    }
  }
  if (specification_) AddSpecificationSources();
  DeviceConfig local;
  local.SetParameter(DeviceConfig::kHardwareID, hardwareId);
  // The parameter is in KiB: 16 MB is stored as 16384.
  local.SetParameter(DeviceConfig::kFlashSizeKB, static_cast<uint32_t>(memorySizeMB) * 1024u);
  local.SetParameter(DeviceConfig::kVendorID, vendorId);
  if (kinds_.ghost) {
    std::shared_ptr<DeviceModule> os = kinds_.ghost("", "0.0.0.0", -1, hardwareId, 0);
    if (os && kinds_.resolveGhostName) kinds_.resolveGhostName(os.get());
    local.SetOSModule(std::move(os));
  }
  config_ = &local;
  deviceFamily_ = getDeviceFamilyFromHardwareID(hardwareId);
  RetainAcceptingSources(hardwareId);
  CollectCandidates();
  SetTargetDevice(nullptr);
  auto loadAll = [this](uint32_t flags) {
    for (auto& [location, source] : sources_) {
      const std::atomic<bool> cancel{false};
      source->Load(this, flags, &cancel);
    }
  };
  loadAll(loadSystemSoftware | loadSystemApplications | ignoreNetworkFrequencies | recordIndexData);
  bool prepared = PrepareTargetDevice(hardwareId);
  bool anySystemCandidate = false;
  for (const auto& [id, candidate] : candidates_) anySystemCandidate = anySystemCandidate || candidate.system;
  // Without a target, applications are loaded only for hardware id 0 with no system candidate.
  // With id 0 and one system candidate, or with a nonzero id, this pass is skipped.
  if (target_ || (hardwareId == 0 && !anySystemCandidate)) {
    if (loadSystemApps && prepared) loadAll(loadSystemApplications | ignoreNetworkFrequencies | recordIndexData);
    loadAll(loadApplications | recordIndexData);
  }
  // The configuration is a local object, so the pointer must be cleared before it goes out of
  // scope.
  config_ = nullptr;
  return true;
}

// Returns the module already recorded for this path, or tries the makers in order until one
// accepts the file. A recorded null is returned as well, so a discarded duplicate is not built
// again, while a file no maker accepted is tried anew on each call.
std::shared_ptr<DeviceModule> PackageDB::CreateModule(const char* path, int family) {
  if (path) {
    auto seen = modulesByKey_.find(path);
    if (seen != modulesByKey_.end()) return seen->second;
  }
  // Family 0 means the current device's family; if that is 0 too, the intel, arm and vandrel
  // makers are tried in turn, but not builtIn, which needs 3.
  if (family == 0) family = deviceFamily_;
  bool exists = PathExists(path);
  std::shared_ptr<DeviceModule> module;
  // Java is tried for each family and even when the file does not exist; the other makers need an
  // existing file.
  if (kinds_.java) module = kinds_.java(path);
  if (!module && exists) {
    struct Kind {
      const ModuleKinds::FileMaker& make;
      bool fits;
    };
    const Kind kinds[] = {
        {kinds_.intel, family == 0 || family == 1},
        {kinds_.arm, family == 0 || family == 2},
        {kinds_.vandrel, family == 0 || family == 2},
        {kinds_.builtIn, family == 3},
    };
    for (const Kind& kind : kinds) {
      if (!kind.fits || !kind.make) continue;
      module = kind.make(path);
      if (module) break;
    }
  }
  return RegisterModule(path, std::move(module));
}

// Here the name serves as the key, in the same map that holds paths. With hardware id 0 the lookup
// is skipped and a new ghost is made on each call.
std::shared_ptr<DeviceModule> PackageDB::GetDescribedModule(const char* name, const char* version,
                                                            uint32_t hardwareId, int size, int) {
  if (hardwareId != 0 && name) {
    auto seen = modulesByKey_.find(name);
    if (seen != modulesByKey_.end()) return seen->second;
  }
  std::shared_ptr<DeviceModule> module;
  if (kinds_.ghost) module = kinds_.ghost(name, version, -1, hardwareId, static_cast<uint32_t>(size));
  return RegisterModule(name, std::move(module));
}

std::shared_ptr<DeviceModule> PackageDB::GetDownloadModule(const char* localPath, const char* name,
                                                           const char* version, const char* digest,
                                                           const char* location, int size, int flashSize,
                                                           const char* hardwareId) {
  if (localPath) {
    auto seen = modulesByKey_.find(localPath);
    if (seen != modulesByKey_.end()) return seen->second;
  }
  std::shared_ptr<DeviceModule> module;
  if (kinds_.download) module = kinds_.download(localPath, name, version, digest, location, size, flashSize, hardwareId);
  return RegisterModule(localPath, std::move(module));
}

// Records a module by name and by key. Once a target exists, a second module of the same name is
// dropped and null is returned; before that, the second one is returned too, but emplace leaves
// the first under the name.
std::shared_ptr<DeviceModule> PackageDB::RegisterModule(const char* path, std::shared_ptr<DeviceModule> module) {
  if (!module) return nullptr;
  std::string name = module->GetName();
  auto named = modulesByName_.find(name);
  if (named != modulesByName_.end() && target_) {
    LOG_PRINT(kComponent, 1, "Duplicate module: \"%s\" found at \"%s\" discarded (\"%s\" retained)", name.c_str(),
              path ? path : "", named->second->GetPath());
    module.reset();
  } else {
    modulesByName_.emplace(name, module);
  }
  // For a dropped duplicate this stores null, which later lookups by the same key return. A null
  // path is filed under the empty key.
  modulesByKey_[path ? path : ""] = module;
  return module;
}

// Appends to the list without emptying it, so the result also counts names that were there before.
// Entries whose load action is 0 are left out, and the list must not be null.
int PackageDB::CollectPackageNames(std::vector<std::string>* names, bool includePreserved) {
  for (const auto& [id, package] : packages_) {
    if (package->GetLoadAction() != 0) names->push_back(id);
  }
  if (includePreserved) {
    for (const auto& [name, item] : preservedItems_) {
      if (item->GetLoadAction() != 0) names->push_back(name);
    }
  }
  return static_cast<int>(names->size());
}

}  // namespace packagedb
