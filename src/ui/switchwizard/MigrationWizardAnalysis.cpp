// The analyses of the two devices' configurations and the planning of the
// new device's: the old device's packages and the applications it takes
// along, then the new device's configuration built from its package
// database, with the old device's own applications added from the
// descriptor its backup left.

#include <algorithm>

#include "device_config/DeviceConfig.h"
#include "device_config/PackageDB.h"
#include "device_config/PackageItem.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/wizard/configuration/NewConfiguration.h"

namespace {

constexpr const char* kComponent = "MigrationWizard";
// The reason logged when no descriptor path was kept.
constexpr int kNoDescriptorKept = 3;

}  // namespace

void MigrationWizard::PreparePackages() {
  LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
  if (!packages) return;
  DeviceConfig& config = engine_.GetDeviceConfigForPackages();
  packages->DescribeDeviceModules(config);
  packages->MatchPackagesToGroups(config);
  packages->PreserveDeviceModules(config);
  packages->SelectAllPackages();
}

int MigrationWizard::PlanNewConfiguration() {
  // A name that is neither a package nor a group is skipped.
  if (LoaderPackageDatabase* packages = engine_.GetPackageDatabase())
    for (const std::string& name : m_transferredApps) packages->SelectPackageOrGroup(name);
  return BuildNewConfiguration(engine_, m_newConfig, m_loadProblems);
}

bool MigrationWizard::AnalyzeOldConfiguration() {
  LOG_PRINT(kComponent, 20, "Analyze old device's configuration");
  m_oldDevicePin = engine_.GetConnectParams().pin;
  PreparePackages();
  engine_.GetDeviceConfig().Dump("Old device configuration:");
  return true;
}

bool MigrationWizard::ValidateBackupData() {
  LOG_PRINT(kComponent, 20, "Validate backup data");
  m_transferredApps.clear();
  LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
  if (!engine_.GetBackupOtaApplicationsChoice() || !packages) return true;
  DeviceConfig scratch;
  packages->BuildResultingDeviceConfig(scratch);
  PackageDB& names = packages->Programmers();
  for (const DeviceConfig::GroupPtr& group : scratch.GetModuleGroups()) {
    const char* name = group ? group->GetName() : nullptr;
    if (name && names.inPackageNameSet(name)) m_transferredApps.push_back(name);
  }
  return true;
}

bool MigrationWizard::AnalyzeNewConfiguration() {
  LOG_PRINT(kComponent, 20, "Analyze new device's configuration");
  PreparePackages();
  engine_.GetDeviceConfig().Dump("Current primary device configuration:");
  // The transferred applications are planned from the old device's
  // descriptor before every negative answer: they become selectable only
  // once it is loaded.
  if (PlanNewConfiguration() != 0) {
    ValidateRestoreData();
    return false;
  }
  bool older = false, system = false, update = false;
  if (LoaderPackageDatabase* packages = engine_.GetPackageDatabase()) {
    for (const LoaderPackageDatabase::PackageChange& package : packages->ListPackageChanges(false)) {
      if (package.depth != 0 || !package.system) continue;
      system = true;
      if (package.kind == PackageItem::kDowngraded) older = true;
      if (package.kind == PackageItem::kAdded || package.kind == PackageItem::kUpdated) update = true;
    }
  }
  if (update) {
    LOG_PRINT(kComponent, 20, "Update system apps are available for the new device");
    if (!older) return true;
    ValidateRestoreData();
    return false;
  }
  if (older || system)
    LOG_PRINT(kComponent, 20, "Ignore system apps having %s version numbers", older ? "lower" : "same");
  ValidateRestoreData();
  return false;
}

bool MigrationWizard::ValidateRestoreData() {
  LOG_PRINT(kComponent, 20, "Validate restore data");
  std::string text;
  uint32_t hardwareId = 0, flashSizeKB = 0;
  const DeviceConfig& current = engine_.GetDeviceConfig();
  current.GetParameter(DeviceConfig::kHardwareID, &hardwareId);
  current.GetParameter(DeviceConfig::kFlashSizeKB, &flashSizeKB);
  LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
  std::unique_ptr<DevicePackageConfiguration> configuration;
  int planned = 0;
  if (createDefaultDevicePackageConfiguration("", &text, false))
    configuration = MakeRestorePackageConfiguration(hardwareId, flashSizeKB, text);
  if (configuration && packages) {
    DeviceConfig& config = engine_.GetDeviceConfigForPackages();
    packages->SetDevicePackageConfiguration(std::move(configuration));
    packages->InitPackageSources(config, nullptr, nullptr);
    packages->Reload(config, engine_.GetInvoker());
    // Only the descriptor the engine's backup wrote and kept is read.
    const std::string& descriptor = engine_.GetOtaListPath();
    int reason = kNoDescriptorKept;
    if (descriptor.empty() || !packages->LoadPackageFile(descriptor, &reason))
      LOG_PRINT(kComponent, 10, "Failed to add package source backed from the old device. Reason: \"%i\"", reason);
    packages->SelectPackageSources(config, nullptr);
    PreparePackages();
    planned = PlanNewConfiguration();
  } else {
    // Only the configuration planned before is checked.
    planned = engine_.ValidateNewConfiguration(m_newConfig, m_loadProblems);
  }
  if (planned == 0) return true;
  return std::all_of(m_loadProblems.begin(), m_loadProblems.end(),
                     [](const LoadProblem& problem) { return problem.kind == LoadProblem::kMissingDependency; });
}
