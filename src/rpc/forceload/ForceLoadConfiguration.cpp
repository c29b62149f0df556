// The configuration an unattended load writes: what the package database
// plans for the device, checked by the programmers, with the erase
// reasons and the backup that the plan calls for.

#include <cstdint>

#include "logging/clogger/CLogger.h"
#include "rpc/forceload/ForceLoadServer.h"

namespace {

constexpr const char* kComponent = "ForceLoadServer";
constexpr int kInfo = 20;

// Codes that setupNewConfiguration returns. The server ends the run with any non-zero one and
// writes nothing.
constexpr int kUnworkable = 7;
constexpr int kNoPackages = 19;
constexpr int kArmDevice = 2;

// The two kData bits belong to the mask for application data, the kArea bit to the separate mask
// for the application area.
constexpr uint32_t kDataSystemUpdated = 0x04;
constexpr uint32_t kDataSpaceShrinks = 0x02;
constexpr uint32_t kAreaSystemUpdated = 0x40;

}  // namespace

// Runs after the device's configuration has been read and before the write starts. Leaves the plan
// in newConfiguration_ and returns 0 when it can be written.
int ForceLoadServer::setupNewConfiguration() {
  LOG_PRINT(kComponent, kInfo, "setupNewConfiguration");
  ForceLoadPackages* packages = engine_.Packages();
  if (!packages) {
    LOG_PRINT(kComponent, kInfo, "Unable to locate any device software compatible with the connected device.");
    return kNoPackages;
  }
  // The database works on the engine's own device configuration.
  DeviceConfig& device = engine_.DeviceConfiguration();
  // Has to come before the packages are listed, since it loads them and matches them to the
  // device.
  packages->Prepare(device, engine_.Invoker());
  device.Dump("Current device configuration:");

  const std::vector<ForceLoadPackages::TopLevelPackage> topLevel = packages->TopLevelPackages();
  bool systemChanges = false;
  // One system package with any planned action, a removal included, is enough.
  for (const ForceLoadPackages::TopLevelPackage& package : topLevel)
    if (package.system && package.deviceAction != 0) systemChanges = true;
  if (topLevel.empty()) {
    LOG_PRINT(kComponent, kInfo, "Unable to locate any device software compatible with the connected device.");
    return kNoPackages;
  }
  // The data reason set here also makes a backup required further down.
  if (systemChanges && device.GetDeviceFamily() == kArmDevice) {
    engine_.SetAppDataEraseReason(kDataSystemUpdated, true);
    engine_.SetAppAreaEraseReason(kAreaSystemUpdated, true);
  }

  // The copy keeps the device's settings, while its modules and groups are dropped so that the
  // plan can supply its own.
  newConfiguration_ = device;
  newConfiguration_.FreeOwnedModules();
  newConfiguration_.FreeOwnedGroups();
  packages->BuildResultingDeviceConfig(newConfiguration_);
  DeviceConfig blocks;
  const bool haveSystem = packages->SystemPackageBlocks(blocks);
  // Without a system package the source is null, because blocks then holds no reserved sizes.
  engine_.ApplyReservedBlocks(newConfiguration_, haveSystem ? &blocks : nullptr);
  std::vector<LoadProblem> problems;
  // The return value is not used; the problems list decides what happens next.
  engine_.ValidateNewConfiguration(newConfiguration_, problems);

  if (!problems.empty()) {
    const LoadProblem* tooFewSectors = nullptr;
    // Looks at every problem before adjusting anything for one, so no fix is applied to a plan
    // that is refused anyway. kLowDataSpace passes here and changes nothing below.
    for (const LoadProblem& problem : problems) {
      if (problem.kind != LoadProblem::kNoAppSectors && problem.kind != LoadProblem::kThunkResize &&
          problem.kind != LoadProblem::kLowDataSpace)
        return kUnworkable;
    }
    for (const LoadProblem& problem : problems) {
      if (problem.kind == LoadProblem::kThunkResize) {
        // The resize goes with an erase of the application area. A reason that is already set is
        // enough.
        if (engine_.AppAreaEraseReasons() == 0) engine_.SetAppAreaEraseReason(kAreaSystemUpdated, true);
        newConfiguration_.SetParameter(DeviceConfig::kThunkSectors, static_cast<uint32_t>(problem.value));
      } else if (problem.kind == LoadProblem::kNoAppSectors && !tooFewSectors) {
        // Keeps the first such problem; later ones are passed over.
        tooFewSectors = &problem;
      }
    }
    if (tooFewSectors) {
      uint32_t total = 0, minimum = 0;
      newConfiguration_.GetParameter(DeviceConfig::kTotalSectors, &total);
      newConfiguration_.GetParameter(DeviceConfig::kMinFileSysSectors, &minimum);
      // Signed: applications that need more than the device has leave no
      // file system at all.
      const int64_t required = tooFewSectors->value;
      // With 100 sectors in total and a minimum of 20, applications that need 70 leave 30, which
      // is accepted. A need of 90 leaves 10 and is refused, and 120 gives -20, which unsigned
      // arithmetic would turn into a huge size.
      const int64_t fileSystem = static_cast<int64_t>(total) - required;
      if (fileSystem < static_cast<int64_t>(minimum)) {
        LOG_PRINT(kComponent, 1,
                  "Configuration is unworkable: filesystem too small (apps require it be reduced to %d, minimum is %d",
                  static_cast<int>(fileSystem), static_cast<int>(minimum));
        return kUnworkable;
      }
      // Set before the backup decision below, which depends on it.
      engine_.SetAppDataEraseReason(kDataSpaceShrinks, true);
      newConfiguration_.SetParameter(DeviceConfig::kAppSectors, static_cast<uint32_t>(required));
      newConfiguration_.SetParameter(DeviceConfig::kFileSysSectors, static_cast<uint32_t>(fileSystem));
    }
  }

  // Asked once all erase reasons are settled. Only a reason for application data calls for a
  // backup; one for the application area alone does not.
  const bool backupPossible = engine_.IsBackupPossible();
  const bool backupRequired = engine_.AppDataEraseReasons() != 0;
  LOG_PRINT(kComponent, kInfo, "Backup Support Available: %s; Backup Required: %s", backupPossible ? "yes" : "no",
            backupRequired ? "yes" : "no");
  if (backupPossible && backupRequired) {
    LOG_PRINT(kComponent, kInfo, "Requesting Backup/Restore");
    engine_.RequestBackup();
  }
  LOG_PRINT(kComponent, kInfo, "Erase Reasons:  AppArea=0x%04x; AppData: 0x%04x", engine_.AppAreaEraseReasons(),
            engine_.AppDataEraseReasons());
  return 0;
}
