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
    bool system = false;
    int depth = 0;  // 0 for the root's own packages (the top-level ones)
  };
  // Every package of the tree below the root, depth first (each package,
  // then the packages it contains), with its change kind; with
  // `wholeAreaErased` every package on the device counts as erased.
  virtual std::vector<PackageChange> ListPackageChanges(bool wholeAreaErased) = 0;
  // The language the database's texts are chosen in.
  virtual int GetLanguageId() = 0;

  // --- What the wizards prepare before they read the plan ---
  // After SelectPackageSources and DescribeDeviceModules, in this order:
  // the packages matched to the device's module groups, then packages made
  // for the groups that no desktop package provides.
  virtual void MatchPackagesToGroups(DeviceConfig& config) = 0;
  virtual void PreserveDeviceModules(DeviceConfig& config) = 0;
  // Lists the packages found only on the device and selects them; their
  // number.
  virtual int SelectAllPackages() = 0;
  // The device package configuration reports both of its policy flags: a
  // downgrade of the system software is forced.
  virtual bool IsDowngradeForced() = 0;
  // What the device will hold after the planned load.
  virtual void BuildResultingDeviceConfig(DeviceConfig& config) = 0;
  // The system package's reserved 1K and 4K blocks as the source that
  // Loader::ApplyReservedBlocks reads (MinFileSysSectors, FileSysSectors);
  // false, `source` untouched, without a system package.
  virtual bool GetSystemPackageReserve(DeviceConfig* source) = 0;
  // The device-switch wizard's planning: selects the package of that name,
  // else the group of that name; false when there is neither.
  virtual bool SelectPackageOrGroup(const std::string& /*name*/) { return false; }

  // The real database of the program.
  static std::unique_ptr<LoaderPackageDatabase> Create(const PackageDatabaseArguments& arguments);
};
