// Saving the old device of a switch: its identity, its data and the
// applications the new device can be given again.

#include <string>

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/sources/PackageSource.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"

namespace {

constexpr const char* kComponent = "LoaderRpcServer";
constexpr int kSearchTask = 26;
constexpr int kDeviceSaveMode = 8;

}  // namespace

// Failures travel as a loader result code in the results, not in the return value, which is true
// on every path. What is saved lives on in savedDevice_ and savedApplicationNames_, which
// LoadPackageDB reads when it prepares the new device.
bool LoaderRpcServer::SaveDevice(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::SaveDevice");
  trace.Entry();
  // 1.
  CTRPC::LoaderRpcDeviceSaveOptionsImpl options;
  if (options.ReadParams(params, nullptr) == 0) {
    CTRPC::SetLoaderResult(results, 3);
    return true;
  }
  const bool saveData = options.FieldBool(0), saveApplications = options.FieldBool(1);
  // 2.
  int result = ReadDeviceConfig();
  if (result != 0) {
    CTRPC::SetLoaderResult(results, result);
    return true;
  }
  packagedb::PackageDB* database = EngineDatabase();
  if (!database) {
    CTRPC::SetLoaderResult(results, 2);
    return true;
  }
  DeviceConfig& config = engine_.GetDeviceConfigForPackages();
  // 3-4.
  const bool applications = config.GetJVMLevel() != 0 && saveApplications;
  engine_.SetBackupOtaApplicationsChoice(applications);
  if (applications) {
    LoaderTaskList tasks;
    engine_.GetOperationTasks(lop_loadpkgs, tasks);
    UpdateTasks(lop_loadpkgs, tasks);
    PostTaskProgress(lop_loadpkgs, kSearchTask, 0, false);
    result = RunOperation(lop_loadpkgs, 0, Loader::kLaunchStarted, [this] { return engine_.LoadPackages(); });
    // The search task is closed before the result is looked at, so a failed load does not leave it
    // shown as running.
    PostTaskProgress(lop_loadpkgs, kSearchTask, 0, true);
    if (result != 0) {
      CTRPC::SetLoaderResult(results, result);
      return true;
    }
  }
  // 5.
  LOG_PRINT(kComponent, 20, "Loading device's configuration...");
  // Start from an empty record, so that a parameter this device does not supply cannot keep the
  // value of a device saved earlier. The error returns above come before this point and leave the
  // previous record in place.
  savedDevice_ = SavedDevice();
  savedDevice_.pin = engine_.GetConnectParams().pin;
  config.GetOSVersionTexts(&savedDevice_.platformVersion, &savedDevice_.applicationsVersion);
  config.GetParameter(DeviceConfig::kHardwareID, &savedDevice_.hardwareId);
  config.GetParameter(DeviceConfig::kVendorID, &savedDevice_.vendorId);
  savedDevice_.eligible = config.AreServicesPresent();
  // 6.
  database->MatchDeviceModules(&config);
  database->MatchPackagesToGroups(&config);
  database->PreserveDeviceModules(&config);
  database->SelectPreservedItems();
  config.Dump("Device configuration to save:");
  // 7.
  const bool backupPossible = engine_.IsBackupPossible();
  // When no backup is possible the engine's choices keep their earlier values. That is why the
  // test before the backup asks backupPossible as well as GetBackupChoice.
  if (backupPossible) {
    engine_.SetBackupChoice(saveData);
    engine_.SetBackupWithPassword(false);
    engine_.SetFullBackup(saveData);
  }
  // 8. Provisioning data only for the saved device itself.
  LoaderProvisionOptions answer;
  if (AskProvisionOptions(engine_.GetConnectParams().pin, 0, nullptr, 0, false, &answer)) {
    // An answer for another PIN is blanked but still handed over, so it replaces whatever
    // provisioning data the engine held before.
    if (answer.mailServerPin != savedDevice_.pin) {
      answer.mailServerPin = 0;
      answer.policyText.clear();
      answer.serviceBookText.clear();
    }
    engine_.SetProvisionOptions(answer.mailServerPin, answer.policyText, answer.serviceBookText);
    engine_.SetProvisioningSwitches(true, true);
  }
  // 9-10.
  engine_.SetInvocationMode(kDeviceSaveMode);
  // With neither data nor applications to save, the request ends here with result 0 and no backup
  // operation is started. The device record and the invocation mode are already set by then.
  if (!((backupPossible && engine_.GetBackupChoice()) || applications)) {
    CTRPC::SetLoaderResult(results, 0);
    return true;
  }
  // 11.
  LoaderTaskList tasks;
  engine_.GetOperationTasks(lop_backupcfg, tasks);
  UpdateTasks(lop_backupcfg, tasks);
  result = RunOperation(lop_backupcfg, 0, Loader::kLaunchStarted, [this] { return engine_.BackupConfiguration(); });
  if (result != 0) {
    CTRPC::SetLoaderResult(results, result);
    return true;
  }
  // 12.
  LOG_PRINT(kComponent, 20, "Validating backup data...");
  if (applications) {
    DeviceConfig resulting;
    database->BuildResultingDeviceConfig(&resulting);
    // A module group is kept by name if the database has it in its package name set, or else if
    // its package comes from a source of a kind other than kWevon. Groups without a name are
    // passed over, and so is an item that is not a package, because the cast then gives null.
    for (const DeviceConfig::GroupPtr& group : resulting.GetModuleGroups()) {
      const char* name = group ? group->GetName() : nullptr;
      if (!name || !*name) continue;
      if (database->inPackageNameSet(name)) {
        savedApplicationNames_.push_back(name);
        LOG_PRINT(kComponent, 20, "Module group \"%s\" has been backed up", name);
        continue;
      }
      packagedb::Package* item = dynamic_cast<packagedb::Package*>(database->FindItem(name));
      PackageSource* source = item ? item->GetSource() : nullptr;
      if (source && source->GetKind() != PackageSource::kWevon) {
        savedApplicationNames_.push_back(name);
        LOG_PRINT(kComponent, 20, "Package source is available for module group \"%s\"", name);
      }
    }
  }
  // 13.
  return true;
}
