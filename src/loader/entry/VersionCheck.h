#pragma once
// The version-check step ("/vercheck"): from the saved configuration of the
// PIN (or a fresh check of the attached device) to the update dialog.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loader/engine/LoaderPackageDatabase.h"

class DeviceConfig;
class Loader;
class LoaderFrontEnds;
class LoaderSettings;

namespace packagedb {
class PackageDB;
}

// The package database as the version check uses it.
class VersionCheckPackages {
 public:
  virtual ~VersionCheckPackages() = default;
  // The saved device configuration of the PIN in the history folder.
  virtual bool LoadSavedConfiguration(const std::string& historyDirectory, uint32_t pin, DeviceConfig& config) = 0;
  virtual bool SaveConfiguration(const DeviceConfig& config, const std::string& historyDirectory) = 0;
  // Decodes the given device package configuration for the device and
  // hands it to the database; false when it does not decode.
  virtual bool InstallDevicePackageConfiguration(uint32_t hardwareId, uint32_t deviceType,
                                                 const std::string& configuration) = 0;
  // The database works on the configuration it was loaded for until the
  // next load: the caller keeps it alive as long as the database.
  virtual void LoadRegisteredPackages(DeviceConfig& config, int invoker) = 0;
  virtual void SelectPackageSources(DeviceConfig& config) = 0;
  // The device changes, and the packages matched to their groups.
  virtual void ComputeDeviceChanges(DeviceConfig& config) = 0;
  // The update package's dependency count; -1 when there is none.
  virtual int UpdatePackageDependencyCount() = 0;
  // A dependency of the update package in state 2 or 3.
  virtual bool AnyDependencyNeedsChange() = 0;
  // The database the update dialog lists; null when there is none.
  virtual packagedb::PackageDB* Database() { return nullptr; }
};

using VersionCheckPackagesFactory =
    std::function<std::unique_ptr<VersionCheckPackages>(const PackageDatabaseArguments& arguments)>;

// 256-265 (see the program's README); 261 and 265 let start-up go on.
// `wait` sleeps the given milliseconds (the pause before the dialog).
int RunVersionCheckUI(const LoaderSettings& settings, Loader& engine, uintptr_t parentWindow,
                      LoaderFrontEnds& frontEnds, const VersionCheckPackagesFactory& packages,
                      const std::function<void(uint32_t)>& wait);
