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
class Package;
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
  // Where a descriptor's load failed.
  struct PackageLoadError {
    std::string fileName;
    std::string moduleName;  // the module the failure names, when it names one
    int line = 0;
  };
  // LoadPackageFile with the place of a failure (`error` may be null).
  virtual bool LoadDescriptorFile(const std::string& path, int* reason, PackageLoadError* error) {
    if (error) *error = PackageLoadError();
    return LoadPackageFile(path, reason);
  }

  // --- The package tree the application pages show and change ---
  // (A database without a tree lists nothing.)
  // The packages an item contains, in order (null: the root, whose
  // packages are the top-level ones); null past the end.
  virtual int GetItemCount(Package* /*parent*/) { return 0; }
  virtual Package* GetItem(Package* /*parent*/, int /*index*/) { return nullptr; }
  // What loading does to the package: 0 nothing, 1 remove, 2 install, 3
  // update, 4 downgrade.
  virtual int GetDeviceAction(Package* /*package*/) { return 0; }
  // The planned load meets the package's need of the Java environment.
  virtual bool CanLoadPackage(Package* /*package*/) { return true; }
  // Some item of the database provides the Java environment.
  virtual bool CatalogueProvidesJava() { return false; }
  // Recomputes every item's selection after one was selected or
  // deselected.
  virtual void RefreshSelection() {}
  // Deselects the packages found only on the device and takes those of the
  // top level out of the tree.
  virtual void DeselectAllPackages() {}
  // The bytes of the device's native modules and of the Java modules of
  // every package that will be loaded.
  virtual void ComputeLoadSizes(uint32_t* nativeBytes, uint32_t* javaBytes, bool /*dataErased*/, bool /*areaErased*/) {
    *nativeBytes = *javaBytes = 0;
  }
  // The bytes of the packages every load holds.
  virtual uint32_t GetRequiredSize() { return 0; }
  // A selected package that the planned load cannot satisfy, or null.
  virtual Package* FindPackageForModules(DeviceConfig& /*config*/) { return nullptr; }
  // The packages a package depends on, by id, each found or not.
  struct DependencyRecord {
    std::string id;
    bool found = false;
  };
  virtual std::vector<DependencyRecord> GetDependencyRecords(Package* /*package*/) { return {}; }
  // False without a source; else its location ("Registry" or the
  // descriptor's path) and whether it lets its packages leave the list.
  virtual bool GetPackageSource(Package* /*package*/, std::string* /*location*/, bool* /*canRemove*/) { return false; }
  // The package's query reference is missing or empty.
  virtual bool IsQueryEmpty(Package* /*package*/) { return true; }
  // Some module file of the package has a module on the device.
  virtual bool IsOnDevice(Package* /*package*/) { return false; }
  // Required, or needed by another listed item: it may not leave the list.
  virtual bool IsRequired(Package* /*package*/) { return false; }
  // Removes the package's registered descriptor; false when it was not
  // registered.
  virtual bool UnregisterPackage(Package* /*package*/) { return false; }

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
  // (A database without packages of the device has nothing to do.)
  // After SelectPackageSources and DescribeDeviceModules, in this order:
  // the packages matched to the device's module groups, then packages made
  // for the groups that no desktop package provides.
  virtual void MatchPackagesToGroups(DeviceConfig& /*config*/) {}
  virtual void PreserveDeviceModules(DeviceConfig& /*config*/) {}
  // Lists the packages found only on the device and selects them; their
  // number.
  virtual int SelectAllPackages() { return 0; }
  // The device package configuration reports both of its policy flags: a
  // downgrade of the system software is forced.
  virtual bool IsDowngradeForced() { return false; }
  // What the device will hold after the planned load.
  virtual void BuildResultingDeviceConfig(DeviceConfig& /*config*/) {}
  // The system package's reserved 1K and 4K blocks as the source that
  // Loader::ApplyReservedBlocks reads (MinFileSysSectors, FileSysSectors);
  // false, `source` untouched, without a system package.
  virtual bool GetSystemPackageReserve(DeviceConfig* /*source*/) { return false; }
  // The device-switch wizard's planning: selects the package of that name,
  // else the group of that name; false when there is neither.
  virtual bool SelectPackageOrGroup(const std::string& /*name*/) { return false; }

  // The real database of the program.
  static std::unique_ptr<LoaderPackageDatabase> Create(const PackageDatabaseArguments& arguments);
};
