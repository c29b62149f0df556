/*
 * Works out the configuration a load would leave on the device, and whether a forced load has
 * anything to do. The engine's package database is prepared against the current configuration, its
 * result is merged into a copy of that configuration, reserved blocks are applied and the engine
 * validates the outcome. The forced path also sets erase reasons, moves the boundary between file
 * system and application area, and requests a backup. Preparation must come before building, since
 * both work on the same database.
 */
#include "ui/wizard/configuration/NewConfiguration.h"

#include <cstdint>

#include "device_config/DeviceConfig.h"
#include "device_config/PackageItem.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kComponent = "ForceLoadDlg";
constexpr int kArmFamily = 2;
// Erase reasons the forced load sets.
constexpr uint32_t kAreaSystemUpdated = 0x40;
constexpr uint32_t kDataSystemUpdated = 0x04;
constexpr uint32_t kDataSpaceShrinks = 0x02;
constexpr uint32_t kAnyReason = 255;

// Keeps entries of depth 0 only, so nested ones play no part in the decisions below.
std::vector<LoaderPackageDatabase::PackageChange> TopLevelPackages(LoaderPackageDatabase& database) {
  std::vector<LoaderPackageDatabase::PackageChange> top;
  for (LoaderPackageDatabase::PackageChange& change : database.ListPackageChanges(false))
    if (change.depth == 0) top.push_back(std::move(change));
  return top;
}

bool UpToDate() {
  LOG_PRINT(kComponent, 20, "System is up to date: No changes required");
  return false;
}

}  // namespace

// Does nothing without a database. Selecting all packages is left to the caller, as the forced
// path does right afterwards.
void PreparePackageDatabase(Loader& engine) {
  LoaderPackageDatabase* database = engine.GetPackageDatabase();
  if (!database) return;
  DeviceConfig& config = engine.GetDeviceConfigForPackages();
  database->Reload(config, engine.GetInvoker());
  database->SelectPackageSources(config, nullptr);
  database->DescribeDeviceModules(config);
  database->MatchPackagesToGroups(config);
  database->PreserveDeviceModules(config);
}

// Expects a prepared database. Both outputs are written on every path, and the suppressed flag is
// reported even when no downgrade was found.
void CheckSystemDowngrade(Loader& engine, bool* downgrade, bool* suppressed) {
  *downgrade = false;
  *suppressed = false;
  LoaderPackageDatabase* database = engine.GetPackageDatabase();
  if (!database) return;
  for (const LoaderPackageDatabase::PackageChange& package : TopLevelPackages(*database)) {
    if (package.system && package.kind == PackageItem::kDowngraded) {
      *downgrade = true;
      break;
    }
  }
  *suppressed = database->IsDowngradeForced();
}

// The return value is the engine's verdict and the details land in the problem list; the forced
// path decides by that list alone.
int BuildNewConfiguration(Loader& engine, DeviceConfig& target, std::vector<LoadProblem>& problems) {
  BuildResultingConfiguration(engine, target);
  return engine.ValidateNewConfiguration(target, problems);
}

void BuildResultingConfiguration(Loader& engine, DeviceConfig& target) {
  target = engine.GetDeviceConfig();
  // The copy is wanted for its parameters; the modules and groups it owns are freed so that the
  // database can fill in the resulting set.
  target.FreeOwnedModules();
  target.FreeOwnedGroups();
  LoaderPackageDatabase* database = engine.GetPackageDatabase();
  DeviceConfig reserve;
  const bool systemPackage = database && database->GetSystemPackageReserve(&reserve);
  if (database) database->BuildResultingDeviceConfig(target);
  // Null tells the engine that there is no system package reserve, instead of passing it a
  // default-constructed configuration.
  engine.ApplyReservedBlocks(target, systemPackage ? &reserve : nullptr);
}

// False with a result of 0 means there is nothing to do, and false with 7 that no workable
// configuration was found. True means the configuration is filled in and the load can go on.
bool SetupNewConfiguration(Loader& engine, DeviceConfig& config, int* result) {
  LOG_PRINT(kComponent, 20, "setupNewConfiguration");
  *result = 0;
  LoaderPackageDatabase* database = engine.GetPackageDatabase();
  if (!database) return UpToDate();
  PreparePackageDatabase(engine);
  database->SelectAllPackages();
  engine.GetDeviceConfig().Dump("Current device configuration:");

  const std::vector<LoaderPackageDatabase::PackageChange> packages = TopLevelPackages(*database);
  if (packages.empty()) return UpToDate();
  bool changes = false, systemChanges = false;
  for (const LoaderPackageDatabase::PackageChange& package : packages) {
    // A system downgrade ends the setup even when other packages were added or updated. Erase
    // reasons are set only after this loop, so none is left behind by this return.
    if (package.system && package.kind == PackageItem::kDowngraded) {
      LOG_PRINT(kComponent, 20, "System downgrade: no changes required");
      return false;
    }
    if (package.kind == PackageItem::kAdded || package.kind == PackageItem::kUpdated) {
      changes = true;
      if (package.system) systemChanges = true;
    }
  }
  if (!changes) return UpToDate();
  // These reasons are consulted again further down: the area reason by the thunk case, the data
  // reason by the backup decision.
  if (systemChanges && engine.GetDeviceFamily() == kArmFamily) {
    engine.SetAppDataEraseReason(kDataSystemUpdated, true);
    engine.SetAppAreaEraseReason(kAreaSystemUpdated, true);
  }

  std::vector<LoadProblem> problems;
  BuildNewConfiguration(engine, config, problems);
  if (!problems.empty()) {
    // The first pass only looks: one problem outside these three kinds gives up before any
    // parameter is adjusted.
    for (const LoadProblem& problem : problems) {
      if (problem.kind != LoadProblem::kNoAppSectors && problem.kind != LoadProblem::kThunkResize &&
          problem.kind != LoadProblem::kLowDataSpace) {
        *result = 7;
        return false;
      }
    }
    bool shrink = false;
    int required = 0;
    // The second pass adjusts thunk sectors at once but only notes the need for application
    // sectors, so the resize runs once after the loop. A kLowDataSpace problem is tolerated and
    // changes nothing.
    for (const LoadProblem& problem : problems) {
      if (problem.kind == LoadProblem::kThunkResize) {
        // A reason that is already there, such as the one from a system update above, is enough,
        // so no second one is added.
        if (!engine.HasAppAreaEraseReason(kAnyReason)) engine.SetAppAreaEraseReason(kAreaSystemUpdated, true);
        config.SetParameter(DeviceConfig::kThunkSectors, static_cast<uint32_t>(problem.value));
      } else if (problem.kind == LoadProblem::kNoAppSectors) {
        shrink = true;
        required = problem.value;
      }
    }
    if (shrink) {
      if (!ResizeApplicationArea(config, required, kComponent)) {
        *result = 7;
        return false;
      }
      // Setting this reason makes a backup count as needed below, so a shrinking file system leads
      // to a backup request.
      engine.SetAppDataEraseReason(kDataSpaceShrinks, true);
    }
  }

  // Asked only now because the steps above can still add data erase reasons. Missing backup
  // support is logged but does not stop the load.
  const bool possible = engine.IsBackupPossible();
  const bool needed = engine.HasAppDataEraseReason(kAnyReason);
  LOG_PRINT(kComponent, 20, "Backup Support Available: %s; Backup Required: %s", possible ? "yes" : "no",
            needed ? "yes" : "no");
  if (possible && needed) {
    LOG_PRINT(kComponent, 20, "Requesting Backup/Restore");
    engine.SetBackupChoice(true);
    engine.SetBackupWithPassword(false);
    engine.SetFullBackup(true);
  }
  LOG_PRINT(kComponent, 20, "Erase Reasons:  AppArea=0x%04x; AppData: 0x%04x", engine.GetAppAreaEraseReasons(),
            engine.GetAppDataEraseReasons());
  return true;
}

// Gives the application area its sectors and the file system the rest. With a total of 100 and a
// minimum of 60, 30 application sectors leave 70 and pass, while 45 leave 55 and fail with the
// configuration unchanged.
bool ResizeApplicationArea(DeviceConfig& config, int64_t applicationSectors, const char* component) {
  uint32_t total = 0, minimum = 0;
  config.GetParameter(DeviceConfig::kTotalSectors, &total);
  config.GetParameter(DeviceConfig::kMinFileSysSectors, &minimum);
  // Signed 64-bit arithmetic keeps an oversized request from wrapping: 120 sectors out of 100 give
  // -20, which is below any minimum.
  const int64_t size = static_cast<int64_t>(total) - applicationSectors;
  if (size < static_cast<int64_t>(minimum)) {
    LOG_PRINT(component, 1,
              "Configuration is unworkable: filesystem too small (apps require it be reduced to %d, minimum is %d",
              static_cast<int>(size), static_cast<int>(minimum));
    return false;
  }
  config.SetParameter(DeviceConfig::kAppSectors, static_cast<uint32_t>(applicationSectors));
  config.SetParameter(DeviceConfig::kFileSysSectors, static_cast<uint32_t>(size));
  return true;
}
