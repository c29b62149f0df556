/*
 * Decides whether the device's packages need an update and answers a status code from 256 to 265.
 * The configuration comes either from the history folder or, after a dialog, from the engine; the
 * second path saves it and reads it back, so both meet with `saved` filled. Packages, sources and
 * changes are then computed on `saved` in that order, and the update dialog runs only when some
 * dependency needs a change.
 */
#include "loader/entry/VersionCheck.h"

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "loader/entry/LoaderFrontEnds.h"
#include "loader/settings/LoaderSettings.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr int kHardwareIdParameter = 1;
constexpr int kDeviceTypeParameter = 16;

// The device package configuration of the command line for the device of
// `config`; false when the configuration has no hardware id or the text
// does not decode.
bool InstallGivenConfiguration(VersionCheckPackages& packages, const DeviceConfig& config,
                               const std::string& given) {
  uint32_t hardwareId = 0, deviceType = 0;
  if (!config.GetParameter(kHardwareIdParameter, &hardwareId)) return false;
  // A missing device type is tolerated as 0, unlike a missing hardware id.
  if (!config.GetParameter(kDeviceTypeParameter, &deviceType)) deviceType = 0;
  return packages.InstallDevicePackageConfiguration(hardwareId, deviceType, given);
}

}  // namespace

int RunVersionCheckUI(const LoaderSettings& settings, Loader& engine, uintptr_t /*parentWindow*/,
                      LoaderFrontEnds& frontEnds, const VersionCheckPackagesFactory& makePackages,
                      const std::function<void(uint32_t)>& wait) {
  // The saved configuration is looked up by PIN, so nothing can be done with 0.
  if (settings.pin == 0) return 256;
  PackageDatabaseArguments arguments;
  arguments.applicationFolder = settings.appDirectory;
  arguments.cacheFolder = settings.cacheDirectory;
  arguments.registryRoot = settings.registryRoot;
  arguments.languageId = settings.language;
  arguments.systemVersion = settings.systemVersion;
  // The configurations outlive the database that works on them.
  DeviceConfig saved, current;
  std::unique_ptr<VersionCheckPackages> packages = makePackages ? makePackages(arguments) : nullptr;
  if (!packages) return 256;
  if (settings.retainLog) {
    LOG_PRINT("Loader", 10, "Retaining log file by user request");
    GlobalLogger().RetainLogFile();
  }
  // A device counts as named by USB or by a COM port above 0; this also selects between the paired
  // results at the end.
  const bool deviceNamed = settings.useUsb || settings.comPort > 0;
  const bool configurationGiven = !settings.deviceConfiguration.empty();

  const bool loaded = packages->LoadSavedConfiguration(settings.historyDirectory, settings.pin, saved);
  // The saved configuration is used directly only when a forced load was asked for; otherwise,
  // even if it loaded, the device is consulted.
  if (loaded && settings.forceLoad != 0) {
    if (configurationGiven) {
      DeviceConfig copy(saved);
      if (frontEnds.RunVersionCheckDialog(engine, false, &copy) != 0) return 262;
      uint32_t hardwareId = 0;
      if (!saved.GetParameter(kHardwareIdParameter, &hardwareId)) return 256;
      InstallGivenConfiguration(*packages, saved, settings.deviceConfiguration);
    }
  } else {
    if (!deviceNamed) return 256;
    if (wait) wait(250);
    LOG_PRINT("Loader", 20, "Invoking version checking UI");
    int result = frontEnds.RunVersionCheckDialog(engine, settings.forceLoad == 0, nullptr);
    LOG_PRINT("Loader", 20, "Version checking UI completed; result = %d", result);
    if (result != 0) return 262;
    // Taken only after the dialog answered 0; any other answer has already left with 262.
    current = engine.GetDeviceConfig();
    if (configurationGiven && !InstallGivenConfiguration(*packages, current, settings.deviceConfiguration))
      return 256;
    packages->LoadRegisteredPackages(current, settings.invoker);
    packages->SelectPackageSources(current);
    packages->SaveConfiguration(current, settings.historyDirectory);
    // Emptied before the reload so that nothing from the first load remains in it.
    saved = DeviceConfig();
    if (!packages->LoadSavedConfiguration(settings.historyDirectory, settings.pin, saved)) return 256;
  }

  packages->LoadRegisteredPackages(saved, settings.invoker);
  packages->SelectPackageSources(saved);
  packages->ComputeDeviceChanges(saved);
  // 257 means there are no dependencies at all, 258 that there are some but none needs a change.
  if (packages->UpdatePackageDependencyCount() <= 0) return 257;
  if (!packages->AnyDependencyNeedsChange()) return 258;

  // The button and the named device together choose the result: with COM port 3, the second
  // command gives 265 and the first 261; with no device named they give 264 and 259. Cancel is 260
  // in both cases.
  switch (frontEnds.RunUpdateDialog(*packages, settings.forceLoad, settings.forceLoadMessage)) {
    case 2:
      return 260;
    case 8085:
      return deviceNamed ? 265 : 264;
    default:
      return deviceNamed ? 261 : 259;
  }
}
