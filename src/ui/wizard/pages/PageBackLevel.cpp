/*
 * Asks whether to keep the device's system applications or downgrade them. A downgrade only sets
 * an erase reason; keeping them replaces the database's device package configuration, reloads and
 * matches the packages against it, and then computes what the device will hold. Both ways return
 * 0, which lets the wizard go on to the next page.
 */
#include "ui/wizard/pages/PageBackLevel.h"

#include <memory>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/configuration/NewConfiguration.h"

namespace {

constexpr const char* kComponent = "Back-level";
constexpr int kKeep = 8011;
// Older system applications are installed.
constexpr uint32_t kOlderSystemApplications = 0x08;

}  // namespace

intptr_t PageBackLevel::OnSetActive() {
  Wizard().SetWizButtons(winlayer::PSWIZB_NEXT);
  // Keeping is preselected again each time the page is shown.
  control(kKeep).SetCheck(winlayer::BST_CHECKED);
  return 1;
}

intptr_t PageBackLevel::OnWizardNext() {
  Loader& engine = *GetLoader();
  if (control(kKeep).GetCheck() != winlayer::BST_CHECKED) {
    LOG_PRINT(kComponent, 20, "Downgrade device system applications");
    engine.SetAppAreaEraseReason(kOlderSystemApplications, true);
    return 0;
  }
  LOG_PRINT(kComponent, 20, "Leave system applications unchanged");
  // The basic sources of the device package configuration, and the
  // configuration for this device.
  std::string sources;
  createDefaultDevicePackageConfiguration("", &sources, true);
  DeviceConfig& config = engine.GetDeviceConfigForPackages();
  uint32_t flashSize = 0, hardwareId = 0;
  config.GetParameter(DeviceConfig::kFlashSizeKB, &flashSize);
  config.GetParameter(DeviceConfig::kHardwareID, &hardwareId);
  DevicePackageConfiguration* made = nullptr;
  LoaderPackageDatabase* database = engine.GetPackageDatabase();
  // Without a database or a matching configuration the plan stays as it was. The database is
  // tested first, so no configuration is made that nobody would own.
  if (!database || !getDevicePackageConfiguration(hardwareId, flashSize, sources, &made)) return 0;
  // The database takes ownership, and has to hold the new configuration before its sources are set
  // up and its packages reloaded.
  database->SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration>(made));
  database->InitPackageSources(config, nullptr, nullptr);
  database->Reload(config, engine.GetInvoker());
  database->SelectPackageSources(config, nullptr);
  database->DescribeDeviceModules(config);
  database->MatchPackagesToGroups(config);
  database->PreserveDeviceModules(config);
  // The selection must be complete before the resulting configuration is built from it.
  database->SelectAllPackages();
  BuildResultingConfiguration(engine, Wizard().NewConfiguration());
  return 0;
}
