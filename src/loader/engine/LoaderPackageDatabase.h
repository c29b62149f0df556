#pragma once
// The package database of the engine's run, behind the calls the engine
// makes, so that tests run the engine without package folders.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DeviceConfig;
class DevicePackageConfiguration;
class PackageDB;

// The package sources' download progress: bytes done and in all, the file
// being copied (may be null), two values passed through to the record, and
// the context given with the callback. False stops the download.
using PackageDownloadProgressCallback = bool (*)(uint64_t done, uint64_t total, const char* fileName,
                                                 int32_t value1, int32_t value2, void* context);

// What the engine builds its database from.
struct PackageDatabaseArguments {
  std::string applicationFolder;
  std::string cacheFolder;
  std::string registryRoot;
  int languageId = 0;
  std::string systemVersion;
};

class LoaderPackageDatabase {
 public:
  virtual ~LoaderPackageDatabase() = default;
  // Forgets every package and source.
  virtual void Clear() = 0;
  // The database as the programmers take it.
  virtual PackageDB& Programmers() = 0;

  // Over-the-air applications list of the backup operation.
  // Describes the device's installed modules in the configuration.
  virtual void DescribeDeviceModules(DeviceConfig& /*config*/) {}
  // Writes the list of the over-the-air modules (".alx") to the path.
  virtual bool WriteOtaList(const char* /*path*/) { return false; }

  // What the planned load holds (the write configuration's plan).
  // A system software part for the bootrom programmer.
  virtual bool HasSystemSoftwarePart() = 0;
  // Modules that come from the web service.
  virtual bool ModulesFromWebService() = 0;
  // --- Package caching and loading ---
  // The registered packages again, for the device and the invoker.
  virtual bool Reload(DeviceConfig& config, int invoker) = 0;
  // Adds the packages of one .alx or .ali file; false with the reason.
  virtual bool LoadPackageFile(const std::string& path, int* reason) = 0;
  virtual bool SelectPackageSources(DeviceConfig& config, const std::atomic<bool>* cancel) = 0;
  // The database takes the configuration.
  virtual void SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration> configuration) = 0;
  // Fills the local package cache from the configuration's sources,
  // reporting through `callback` with `context`.
  virtual bool InitPackageSources(DeviceConfig& config, PackageDownloadProgressCallback callback,
                                  void* context) = 0;

  // --- What an update summary reads ---
  // One package of the load tree.
  struct PackageChange {
    std::string name;  // in the database's language
    bool hidden = false;
    int kind = 0;  // 0 unchanged, 1 deleted, 2 installed, 3 updated, 4 downgraded
  };
  // Every package of the tree below the root, depth first (each package,
  // then the packages it contains), with its change kind; with
  // `wholeAreaErased` every package on the device counts as erased.
  virtual std::vector<PackageChange> ListPackageChanges(bool wholeAreaErased) = 0;
  // The language the database's texts are chosen in.
  virtual int GetLanguageId() = 0;

  // --- What the device-switch wizard plans with ---
  // The preparation against the device's configuration, run in this order
  // after SelectPackageSources: the planned packages compared with the
  // device's modules, packages matched to the device's module groups,
  // packages made for the groups no desktop package provides (kept in the
  // package-name set), and those selected (their count).
  virtual void GetDeviceChanges(DeviceConfig& /*config*/) {}
  virtual void MatchPackagesToGroups(DeviceConfig& /*config*/) {}
  virtual void PreserveDeviceModules(DeviceConfig& /*config*/) {}
  virtual int SelectAllPackages() { return 0; }
  // Selects the package of that name, else the group of that name; false
  // when there is neither.
  virtual bool SelectPackageOrGroup(const std::string& /*name*/) { return false; }
  // Fills the configuration with what the device holds after the planned
  // load.
  virtual void BuildResultingDeviceConfig(DeviceConfig& /*config*/) {}
  // A package directly below the root: its system attribute and its load
  // state for this database (0 nothing, 1 removed, 2 installed, 3 the
  // desktop's version is newer than the device's, 4 it is older).
  struct TopLevelPackage {
    bool system = false;
    int loadState = 0;
  };
  virtual std::vector<TopLevelPackage> ListTopLevelPackages() { return {}; }

  // The real database of the program.
  static std::unique_ptr<LoaderPackageDatabase> Create(const PackageDatabaseArguments& arguments);
};
