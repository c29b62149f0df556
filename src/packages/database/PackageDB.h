#pragma once
// The package database of one device operation: every package that can go
// onto one target device, the module files and device modules behind
// them, the package sources they come from, and the settings and device
// descriptions that decide which of them apply. It has no lock: the one
// thread that owns the operation uses it; only the caller's cancel flag is
// written from elsewhere.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/PackageDB.h"
#include "foundation/registry/RegKey.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/VendorXMLSrc.h"
#include "packages/database/ModuleKinds.h"
#include "packages/manager/PackageManagerNotify.h"
#include "packages/model/Package.h"
#include "packages/sources/PackageSummary.h"
#include "programmers/licensee/BuiltInModuleLoader.h"
#include "xml/qorXML.h"

class ALIPackageSource;
class DeviceConfig;
class DeviceModule;
class MorrowkitModuleGroup;
class RegistryPackageSource;
class WevonPackageSource;
class XMLPackageSource;
class DevicePackageConfiguration;
class PackageItem;
class PackageSource;
class PackageSpecification;
class PackageQuery;
class PackageManager;
class TargetDevice;

// 4 for the Intel family, 8 for the small ARM models, else 16.
int getDefaultFlashSizeMB(uint32_t hardwareId);
// The most frequent version among the "net_qor_dw_" modules; false when
// the configuration holds none.
bool getDWAppsVersionFromDeviceConfig(std::string* version, const DeviceConfig* config);

// Expands a "V<count>" format of a version macro: the value as a
// version of at most <count> parts, trailing zero parts dropped unless the
// count begins with "0". Any other format copies the value.
void formatVersionMacro(std::string* out, const char* format, const char* value);

namespace packagedb {

class Package;
class PackageFile;

// Writes one preserved item (and its children, nested) as an "application"
// element of an application descriptor; false when an element cannot be
// made or a package has no id.
bool writeApplicationElement(qorXML::xmlElement* parent, PackageDB* db, Package* package);
// The five text elements of a package for exactly one language.
void writeApplicationTexts(qorXML::xmlElement* element, Package* package, unsigned language);

class PackageDB : public ::PackageDB, public PackageManagerNotify {
 public:
  // Load pass flags.
  static constexpr uint32_t loadSystemSoftware = 0x1;
  static constexpr uint32_t loadSystemApplications = 0x2;
  static constexpr uint32_t loadApplications = 0x4;
  static constexpr uint32_t ignoreNetworkFrequencies = 0x100;
  static constexpr uint32_t recordIndexData = 0x200;

  struct SystemBundle {
    std::string folder;
    uint32_t flags = 0;
    bool present = false;
    bool fromWevon = false;
    std::string version;
    std::string platformVersion;
    std::string appsVersion;
    std::string modelNames;
  };

  PackageDB(const char* applicationFolder, const char* cacheDirectory, const char* settingsRoot, int languageId,
            const char* requestedOsVersion);
  explicit PackageDB(PackageSpecification* specification);
  ~PackageDB() override;
  PackageDB(const PackageDB&) = delete;
  PackageDB& operator=(const PackageDB&) = delete;

  // Shows caching progress: files done and in all, bytes done and in all,
  // the file being copied, its bytes copied and its size, and the context.
  // False asks the copying to stop.
  using CacheProgressCallback = bool (*)(uint64_t filesDone, uint64_t fileCount, uint64_t bytesDone,
                                         uint64_t byteCount, const char* fileName, uint64_t fileBytesDone,
                                         uint64_t fileSize, uintptr_t context);

  // PackageManagerNotify.
  bool approve() override { return true; }
  bool onProgress(const PackageCacheProgress& progress) override;
  void SetCacheProgressCallback(CacheProgressCallback callback, uintptr_t context);

  // Load sequences.
  bool SelectPackageSources(DeviceConfig* config, bool loadSystemApps, const std::atomic<bool>* cancel);
  bool LoadPackagesFromSources(uint32_t hardwareId, int memorySizeMB, uint32_t vendorId, bool loadSystemApps);

  // Modules for module files.
  std::shared_ptr<DeviceModule> CreateModule(const char* path, int family);
  std::shared_ptr<DeviceModule> GetDescribedModule(const char* name, const char* version, uint32_t hardwareId,
                                                   int size, int flashSize);
  std::shared_ptr<DeviceModule> GetDownloadModule(const char* localPath, const char* name, const char* version,
                                                  const char* digest, const char* location, int size, int flashSize,
                                                  const char* hardwareId);
  std::shared_ptr<DeviceModule> RegisterModule(const char* path, std::shared_ptr<DeviceModule> module);
  int CollectPackageNames(std::vector<std::string>* names, bool includePreserved);

  // Package tree.
  Package* GetRoot() const { return root_; }
  void AddPackageFile(PackageFile* file);
  // Takes a module file off the list without deleting it; false when it
  // is not listed.
  bool RemovePackageFile(PackageFile* file);
  bool AddPackage(Package* package);
  bool LoadPackageElement(qorXML::xmlElement* container, const char* localFolder, const char* downloadBase,
                          PackageSource* source);
  void performDynamicPackageLinking();
  const std::list<PackageFile*>& GetPackageFiles() const { return files_; }
  const std::map<std::string, Package*>& GetPackages() const { return packages_; }

  // Target devices.
  bool CreatePseudoTargetDevice(qorXML::xmlElement* container);
  bool PrepareTargetDevice(uint32_t hardwareId);
  // Takes the target device; the one held so far is deleted.
  bool SetTargetDevice(TargetDevice* target);
  TargetDevice* GetTargetDevice() const { return target_.get(); }

  // Settings and small queries.
  void SetDevicePackageConfiguration(DevicePackageConfiguration* configuration);
  DevicePackageConfiguration* GetDevicePackageConfiguration() const { return packageConfiguration_.get(); }
  void SetWevonEnabled(bool enabled);
  bool IsWevonEnabled() const { return wevonEnabled_; }
  void ReadUpdateCheckingSetting();
  bool IsUpdateCheckingEnabled() const { return updateChecking_; }
  bool SetRequestedVersions(const char* osVersion, const char* platformVersion, const char* appsVersion,
                            int sourceKind, int significantParts, int eligibilityOverride);
  bool HasRequestedVersions() const;
  bool IsDowngradeForced() const;
  bool HasPackages() const { return !packages_.empty(); }
  bool ProvidesJVM() const;
  bool GetSystemBundleInfo(std::string* version, std::string* platformVersion, std::string* appsVersion,
                           std::string* modelNames, std::string* folder, bool* fromWevon) const;

  // Lookups; a null text finds nothing.
  Package* FindPackage(const char* id) override;
  Package* FindGroup(const char* name) override;
  Package* FindPreservedItem(const char* name);
  PackageItem* FindItem(const char* id);
  // The same for a key already held as a string (no copy of a long one).
  PackageItem* FindItem(const std::string& id);
  Package* GetSystemPackage();
  bool IsPreferredSource(const char* id, const char* sourcePath) const;
  bool FindPackageNameForModule(const char* moduleName, std::string* packageName);
  int FindPackagesUsingModule(const char* moduleName, std::vector<Package*>* packages);
  Package* FindPackageWithUnresolvedDependency();
  Package* FindPackageWithMissingDependencies(const DeviceConfig* config);

  // Sizes.
  void ComputeLoadSizes(uint32_t* systemBytes, uint32_t* applicationBytes, void* ignored, bool force);
  int32_t ComputeAvailableSpace(uint32_t usableBytes, uint32_t systemBytes, uint32_t applicationBytes,
                                bool nand) override;
  uint32_t GetHiddenPackagesSize();
  int GetResultingJVMLevel();
  void SelectRecommendedPackages();

  // What the programmers and the targeting code ask, in their words.
  bool FindPackageNameOfModule(const char* moduleName, std::string* name) override {
    return FindPackageNameForModule(moduleName, name);
  }
  int FindPackagesOfModule(const char* moduleName, std::vector<::Package*>* packages) override;
  // A preserved item of that name.
  bool inPackageNameSet(const char* name) override { return FindPreservedItem(name) != nullptr; }
  // Not among the modules by name.
  bool notInModuleNameSet(const char* moduleName) override;
  void ComputeLoadSizes(uint32_t* addBytes, uint32_t* removeBytes, int, int) override {
    ComputeLoadSizes(addBytes, removeBytes, nullptr, false);
  }
  bool HasSystemPackage() override { return GetSystemPackage() != nullptr; }
  const CDeviceXMLSrc* GetDeviceList() override { return &deviceDescription_; }

  // Empties the package tree; sources, candidates, the target device and
  // the settings stay.
  void Clear();

  // Package sources.
  PackageSource* FindPackageSource(const char* location) const;
  // Files a source under its location (replacing and deleting one filed
  // there before).
  PackageSource* AddSource(const std::string& location, std::unique_ptr<PackageSource> source);
  bool RemoveSource(PackageSource* source);
  void ClearSources();
  const std::map<std::string, std::unique_ptr<PackageSource>>& GetSources() const { return sources_; }

  // Descriptor files and sources made on first use.
  PackageSource* AddPackageSource(const char* path, uint32_t hardwareId, uint64_t version, int type, bool flag,
                                  PackageSpecification* specification);
  PackageSource* AddWevonPackageSource(PackageSpecification* specification);
  PackageSource* AddRegistryPackageSource(const char* name);
  void RemoveSourcesInFolder(const char* folder, const char* pattern);
  int MarkDescriptorFiles(const char* folder, const char* pattern, uint32_t code);
  bool IsDescriptorMarked(const char* path) const;
  // The mark of a descriptor; -1 when it has none.
  int64_t GetDescriptorMark(const char* path) const;
  int AddSourcesInFolder(const char* folder, const char* pattern, uint32_t hardwareId, uint64_t version, int type,
                         bool flag, PackageSpecification* specification);

  // System software choice.
  void ConsiderSystemSpecification(DeviceConfig* config, PackageSpecification* specification);
  bool IsNewerSystemWithheld(std::map<std::string, PackageSpecification*> specifications);
  bool LoadVendorInfo(DeviceConfig* config, const std::string& text);
  const VendorRecord& GetVendorDescription() const { return vendor_; }

  // Candidates: the chosen offer per package id.
  void CollectCandidates();
  void AddCandidate(const char* id, const PackageCandidate* candidate);
  const std::map<std::string, PackageCandidate>& GetBackLevelDiscards() const { return backLevelDiscards_; }
  const std::map<std::string, PackageCandidate>& GetDeletedPackages() const { return deletedPackages_; }

  // The user's registered packages.
  bool LoadRegisteredPackages(DeviceConfig* config, int clientType);
  bool Reload(DeviceConfig* config, int clientType);
  bool LoadPackageFile(const char* path, int* status, PackageSource** source, bool registerFile);
  bool RemovePackage(Package* package);
  void LoadDeletedPackages();
  // The package manager's specifications that fit the device, with the
  // device and vendor descriptions, become sources.
  void LoadSupportedSpecifications(DeviceConfig* config, int clientType);
  // The request for the package manager: a requested OS version, else a
  // requested platform and applications version, else (for a device
  // without services) the device's applications version.
  void FillSpecificationQuery(DeviceConfig* config, PackageQuery* query) const;
  // Fills the local package cache from the sources of the device package
  // configuration; false without one or on any failure.
  bool InitPackageSources(DeviceConfig* config, CacheProgressCallback callback, uintptr_t context);

  // Device module groups.
  void MatchPackagesToGroups(DeviceConfig* config);
  int removeBackLevelPackages(const std::map<Package*, MorrowkitModuleGroup*>& matches);
  int GetSystemPackageAction() const { return systemPackageAction_; }

  // Device applications no desktop package describes.
  int PreserveDeviceModules(DeviceConfig* config);
  int SelectPreservedItems();
  int DeselectPreservedItems();
  void DiscardPreservedItems();
  const std::map<std::string, Package*>& GetPreservedItems() const { return preservedItems_; }

  // What the device holds after the load.
  int ComputeLanguages();
  bool AreLanguagesKnown() const { return languagesKnown_; }
  int RefreshSelection();
  void MatchDeviceModules(DeviceConfig* config);
  void BuildResultingDeviceConfig(DeviceConfig* config);

  // Writing packages out and expanding text macros.
  bool WriteAlxFile(const char* path);
  int WritePackagesXML(qorXML::xmlElement* container, bool fileInformation);
  bool ExpandText(qor::QORString* out, const qor::QORString& text, const char* appsVersion);
  // The sources of one specification; a system bundle only when it is of
  // the chosen version, and one such bundle at most. Always true.
  bool AddSpecificationSources(PackageSpecification* specification);
  const std::map<std::string, PackageCandidate>& GetCandidates() const { return candidates_; }
  void SetCandidate(const PackageCandidate& candidate) { candidates_[candidate.id] = candidate; }

  // Languages of the device.
  bool HasLanguage(uint32_t id) const;
  void SetLanguages(std::vector<uint32_t> ids) { languageIds_ = std::move(ids); }
  const std::vector<uint32_t>& GetLanguages() const { return languageIds_; }
  int GetLanguageId() const { return languageId_; }
  int GetDeviceFamily() const { return deviceFamily_; }
  uint32_t GetHardwareId() const { return hardwareId_; }
  void SetDeviceFamily(int family) { deviceFamily_ = family; }
  bool GetLanguagesFromPackages() const { return languagesFromPackages_; }
  void SetLanguagesFromPackages(bool value) { languagesFromPackages_ = value; }
  uint64_t GetChosenSystemVersion() const { return chosenSystemVersion_; }
  uint64_t GetRequestedOsVersion() const { return requestedOsVersion_; }
  DeviceConfig* GetDeviceConfig() const { return config_; }
  const std::string& GetSettingsKey() const { return settingsKey_; }
  const std::string& GetPackagesKey() const { return packagesKey_; }
  const std::string& GetApplicationFolder() const { return applicationFolder_; }
  const std::string& GetCacheDirectory() const { return cacheDirectory_; }
  const std::string& GetDeviceDescriptionText() const { return deviceDescriptionText_; }
  void SetDeviceDescriptionText(std::string text) { deviceDescriptionText_ = std::move(text); }
  CDeviceXMLSrc& GetDeviceDescription() { return deviceDescription_; }
  bool IsWebBundleLoaded() const { return webBundleLoaded_; }
  void SetWebBundleLoaded(bool loaded) { webBundleLoaded_ = loaded; }
  bool ArePreservedItemsListed() const { return preservedItemsListed_; }
  void SetPreservedItemsListed(bool listed) { preservedItemsListed_ = listed; }
  const std::map<std::string, std::shared_ptr<DeviceModule>>& GetModulesByKey() const { return modulesByKey_; }
  const std::multimap<std::string, std::shared_ptr<DeviceModule>>& GetModulesByName() const {
    return modulesByName_;
  }

  void SetModuleKindsForTesting(ModuleKinds kinds) { kinds_ = std::move(kinds); }

 private:
  void Init();
  void DropPackagesAndModules();
  // Loads a built-in licensee's plug-in library for built-in modules.
  void UseLicenseeLibrary(const std::string& libraryPath);
  void RetainAcceptingSources(uint32_t hardwareId);
  void LoadAllSources(uint32_t flags, const std::atomic<bool>* cancel, bool stopOnCancel);
  // Registry enumeration callbacks of the registered packages; each lets
  // the enumeration go on.
  static bool copyApplicationInfoKey(RegKey& key, const char* name, void* db);
  static bool addRegistryPackageKey(RegKey& key, const char* name, void* db);
  static bool addRegisteredDescriptor(RegKey& key, const char* name, DWORD type, void* db);
  static bool addDeletedPackage(RegKey& key, const char* name, DWORD type, void* db);

  // Frees a preserved item with its children and their module files, and
  // forgets them as preserved items.
  void DropPreservedSubtree(Package* item);

  std::string settingsKey_;
  std::string packagesKey_;
  std::string applicationFolder_;
  std::string cacheDirectory_;
  std::string deviceDescriptionText_;
  Package* root_ = nullptr;
  DeviceConfig* config_ = nullptr;
  int deviceFamily_ = 0;
  uint32_t hardwareId_ = 0;
  uint64_t chosenSystemVersion_ = 0;
  uint64_t requestedOsVersion_ = 0;
  uint64_t requestedPlatformVersion_ = 0;
  uint64_t requestedAppsVersion_ = 0;
  int requestedSourceKind_ = 0;
  int significantParts_ = 0;
  int eligibilityOverride_ = 0;
  SystemBundle systemBundle_;
  std::unique_ptr<TargetDevice> target_;
  bool languagesFromPackages_ = true;
  std::map<std::string, PackageCandidate> candidates_;
  std::map<std::string, PackageCandidate> backLevelDiscards_;
  std::map<std::string, std::unique_ptr<PackageSource>> sources_;
  std::map<std::string, uint32_t> descriptorMarks_;
  std::map<std::string, std::shared_ptr<DeviceModule>> modulesByKey_;
  std::multimap<std::string, std::shared_ptr<DeviceModule>> modulesByName_;
  std::list<PackageFile*> files_;
  std::map<std::string, Package*> packages_;
  std::map<std::string, Package*> matchedGroups_;
  std::map<std::string, Package*> preservedItems_;
  std::map<std::string, PackageCandidate> deletedPackages_;
  int languageId_ = 0;
  std::vector<std::string> duplicateRegistrations_;
  std::vector<uint32_t> languageIds_;
  bool languagesKnown_ = false;
  VendorRecord vendor_;
  CDeviceXMLSrc deviceDescription_;
  std::unique_ptr<DevicePackageConfiguration> packageConfiguration_;
  PackageSpecification* specification_ = nullptr;
  bool updateChecking_ = false;
  bool descriptionDownloadWanted_ = true;
  BuiltInModuleLoader builtInLicensee_;
  // The managers whose specifications the sources use (a web bundle
  // source reads its specification's bundle data when it loads): kept
  // until the sources go.
  std::vector<std::unique_ptr<PackageManager>> specificationManagers_;
  CacheProgressCallback progressCallback_ = nullptr;
  uintptr_t progressContext_ = 0;
  int systemPackageAction_ = 0;
  bool wevonEnabled_ = false;
  bool webBundleLoaded_ = false;
  bool preservedItemsListed_ = false;
  ModuleKinds kinds_;
  // Packages removed as back-level: out of the tree, freed with the tree.
  std::vector<Package*> backLevelRemoved_;
};

}  // namespace packagedb
