// The update's options (backup, erase, partition, provisioning) and its
// validation: the configuration the device will hold, what the load will
// do and what the user must decide.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "foundation/system/VersionValues.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "programmers/LoadProblem.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"
#include "rpc/server/ServerText.h"
#include "rpc/server/update/ProvisioningOffer.h"
#include "ui/texts/UpdateSummary.h"

namespace {

constexpr const char* kComponent = "LoaderRpcServer";

// Erase reasons.
constexpr uint32_t kUserChoice = 0x01;
// ApplyPartitionChoice both sets and clears this bit, while SetupDeviceConfig only sets it, so the
// reason can outlast one pass and has to be taken back explicitly.
constexpr uint32_t kDataSpaceShrinks = 0x02;
constexpr uint32_t kDataSystemUpdated = 0x04;
constexpr uint32_t kAreaSystemUpdated = 0x40;
// As a mask, 255 covers the four bits above, which together make 0x47.
constexpr uint32_t kAnyReason = 255;

// Texts.
constexpr int kInvalidConfiguration = 6195;
constexpr int kMissingApplications = 6255;
constexpr int kInsufficientSpaceCaption = 6098;
constexpr int kInsufficientSpaceText = 6099;
constexpr int kActivateWirelessly = 6287;
constexpr int kEmailUpdated = 6364;
constexpr int kEmailRemoved = 6368;
constexpr int kSubscriptionRequired = 6390;

// Members of "validate_res" by id.
enum ValidationString { kAlert = 0, kError = 1, kWarning = 2, kActionSummary = 3, kWarningCodes = 5 };
enum ValidationInt { kBytesPerSector = 0, kAppAreaSectors = 1, kRequiredSectors = 2 };
enum ValidationBool {
  kEnoughMemory = 0,
  kEraseFsRequired = 1,
  kEraseFsRecommended = 2,
  kEraseFs = 3,
  kEraseAppsRequired = 4,
  kEraseAppsRecommended = 5,
  kEraseApps = 6,
  kProvision = 7,
  kBackupRecommended = 8,
  kBackupData = 9,
  kBackupEmails = 10,
  kBackupEncryption = 11
};

// The value starts at 0 and the call's own result is not looked at, so a parameter that
// GetParameter leaves unwritten reads as 0.
uint32_t Parameter(const DeviceConfig& config, int id) {
  uint32_t value = 0;
  config.GetParameter(id, &value);
  return value;
}

// The application sectors the checks found the load needs: the bootrom
// programmer's count, else the first shortfall's.
uint32_t RequiredAppSectors(const Loader& engine, const std::vector<LoadProblem>& problems) {
  // A count of zero or less means the engine has none to give, and the list of problems is
  // searched instead. With no positive value in either place the result is 0.
  if (engine.GetRequiredAppSectors() > 0) return static_cast<uint32_t>(engine.GetRequiredAppSectors());
  for (const LoadProblem& problem : problems)
    if (problem.kind == LoadProblem::kNoAppSectors && problem.value > 0) return static_cast<uint32_t>(problem.value);
  return 0;
}

// The file system left beside `required` application sectors, signed (an
// application area larger than the flash leaves less than nothing); false,
// logged, when it is below the minimum.
bool FileSystemFits(const DeviceConfig& config, uint32_t required, uint32_t* fileSystem) {
  // The sums are done in signed 64 bits because an unsigned subtraction would wrap: 100 total less
  // 120 required must give -20, not 4294967276, which would pass the minimum test. A remainder
  // equal to the minimum is accepted: with 1000 total and a minimum of 200, 800 required fits and
  // 801 does not. On failure the output is left untouched.
  const int64_t total = Parameter(config, DeviceConfig::kTotalSectors);
  const int64_t minimum = Parameter(config, DeviceConfig::kMinFileSysSectors);
  const int64_t left = total - static_cast<int64_t>(required);
  if (left < minimum) {
    LOG_PRINT(kComponent, 1,
              "Configuration is unworkable: filesystem too small (apps require it be reduced to %d, minimum is %d",
              static_cast<int>(left), static_cast<int>(minimum));
    return false;
  }
  *fileSystem = static_cast<uint32_t>(left);
  return true;
}

// These are the kinds the callers can carry on with. A thunk resize changes the configuration,
// missing application sectors lead to a new split or to the space message, and low data space
// alone changes nothing. Any other kind ends SetupDeviceConfig with 7 and ValidateUpdate with an
// alert, so a kind added here also needs handling in both.
bool Acted(const LoadProblem& problem) {
  return problem.kind == LoadProblem::kNoAppSectors || problem.kind == LoadProblem::kThunkResize ||
         problem.kind == LoadProblem::kLowDataSpace;
}

}  // namespace

// Each call carries one option group, which is stored in the engine or in partitionAppSectors_ for
// the later validation and setup to read. Unreadable parameters and unknown groups change nothing
// and still return true.
bool LoaderRpcServer::SetUpdateOptions(const RpcParams& params, RpcResults&) {
  LogFuncEntry trace("LoaderRpcServer::SetUpdateOptions");
  trace.Entry();
  std::unique_ptr<CTRPC::LoaderRpcDeviceUpdateOptionsImpl> options(
      CTRPC::LoaderRpcDeviceUpdateOptionsImpl::ReadKind(params));
  if (!options) return true;
  switch (options->OptionGroup()) {
    case CTRPC::LoaderRpcDeviceUpdateOptionsImpl::kBackup: {
      const bool eraseApps = options->FieldBool(3);
      engine_.SetBackupChoice(options->FieldBool(0));
      engine_.SetBackupWithPassword(options->FieldBool(4));
      engine_.SetFullBackup(options->FieldBool(1));
      // A forced erase is not the user's to change, so the choice is recorded only while the area
      // is not forced.
      if (!engine_.IsAppAreaEraseForced()) {
        engine_.SetAppAreaEraseReason(kUserChoice, eraseApps);
        // For device family 2 the application choice also sets or clears an application data
        // reason. It has its own bit, so the separate data choice stored under kUserChoice below
        // does not overwrite it.
        if (engine_.GetDeviceFamily() == 2) engine_.SetAppDataEraseReason(kDataSystemUpdated, eraseApps);
      }
      if (!engine_.IsAppDataEraseForced()) engine_.SetAppDataEraseReason(kUserChoice, options->FieldBool(2));
      break;
    }
    case CTRPC::LoaderRpcDeviceUpdateOptionsImpl::kPartition:
      // ApplyPartitionChoice only tests this for zero, so 1 and 500 have the same effect.
      partitionAppSectors_ = options->FieldInt(0);
      break;
    case CTRPC::LoaderRpcDeviceUpdateOptionsImpl::kProvision: {
      const char16_t* policy = options->FieldString(0);
      const char16_t* books = options->FieldString(1);
      // The converted texts are held in locals so that the pointers from c_str() stay valid
      // through the call. An absent string is passed on as an empty one.
      WipedText policyText, booksText;
      policyText.text = ToEngineText(policy ? policy : u"");
      booksText.text = ToEngineText(books ? books : u"");
      engine_.SetProvisionOptions(static_cast<uint32_t>(options->FieldInt(0)), policyText.text.c_str(),
                                  booksText.text.c_str());
      break;
    }
    default:
      break;
  }
  return true;
}

namespace {

// The new configuration: the device's configuration with what the
// planned load leaves on it, and the system package's reserved blocks.
void BuildNewConfiguration(Loader& engine, packagedb::PackageDB& database, DeviceConfig& newConfig) {
  // The order matters: start from the device's values, drop its modules and groups, let the
  // database fill in the result of the load, and apply the reserve last, to the finished
  // configuration.
  newConfig = engine.GetDeviceConfig();
  newConfig.FreeOwnedModules();
  newConfig.FreeOwnedGroups();
  database.BuildResultingDeviceConfig(&newConfig);
  // Only these two parameters are filled in, from the system package's values 8 and 9. Without a
  // system package the reserve step still runs, but gets a null pointer.
  DeviceConfig reserve;
  packagedb::Package* system = database.GetSystemPackage();
  if (system) {
    reserve.SetParameter(DeviceConfig::kMinFileSysSectors, static_cast<uint32_t>(system->GetValue(8)));
    reserve.SetParameter(DeviceConfig::kFileSysSectors, static_cast<uint32_t>(system->GetValue(9)));
  }
  engine.ApplyReservedBlocks(newConfig, system ? &reserve : nullptr);
}

// A thunk-area change: the new ThunkSectors, and the area erased for it
// unless it is erased already.
void ApplyThunkChange(Loader& engine, DeviceConfig& newConfig, const LoadProblem& problem) {
  if (!engine.HasAppAreaEraseReason(kAnyReason)) engine.SetAppAreaEraseReason(kAreaSystemUpdated, true);
  newConfig.SetParameter(DeviceConfig::kThunkSectors, static_cast<uint32_t>(problem.value));
}

}  // namespace

// Returns 0 when newConfig can be loaded, 19 when there is nothing to build it from, and 7 when
// its problems cannot be solved. Use newConfig only after 0: on 7 it has already been rebuilt and
// may hold a thunk change.
int LoaderRpcServer::SetupDeviceConfig(DeviceConfig& newConfig) {
  LogFuncEntry trace("LoaderRpcServer::SetupDeviceConfig");
  trace.Entry();
  // 1.
  packagedb::PackageDB* database = EngineDatabase();
  packagedb::Package* system = database ? database->GetSystemPackage() : nullptr;
  // A load without a system package, or with one that has no children, is accepted only when a
  // saved device with a nonzero PIN stands behind it.
  if (!database || ((!system || system->GetChildCount() == 0) && savedDevice_.pin == 0)) return 19;
  // 2-3.
  BuildNewConfiguration(engine_, *database, newConfig);
  std::vector<LoadProblem> problems;
  engine_.ValidateNewConfiguration(newConfig, problems);
  if (problems.empty()) return 0;
  // 4.
  for (const LoadProblem& problem : problems)
    if (!Acted(problem)) return 7;
  // 5.
  bool shrink = false;
  // This runs only after every problem has passed the Acted test, so an unsolvable one leaves the
  // erase reasons alone. The shortage is just noted here, and the split is then made once however
  // many such problems are listed.
  for (const LoadProblem& problem : problems) {
    if (problem.kind == LoadProblem::kThunkResize) ApplyThunkChange(engine_, newConfig, problem);
    if (problem.kind == LoadProblem::kNoAppSectors) shrink = true;
  }
  // 6.
  if (shrink) {
    const uint32_t required = RequiredAppSectors(engine_, problems);
    uint32_t fileSystem = 0;
    if (!FileSystemFits(newConfig, required, &fileSystem)) return 7;
    engine_.SetAppDataEraseReason(kDataSpaceShrinks, true);
    // Both parameters are written together so that they add up to the total: with 1000 sectors and
    // 300 required, the file system gets 700.
    newConfig.SetParameter(DeviceConfig::kAppSectors, required);
    newConfig.SetParameter(DeviceConfig::kFileSysSectors, fileSystem);
  }
  return 0;
}

// Works on the configuration before ValidateUpdate checks it for problems, so that check judges
// the new split. False means that the file system would fall below its minimum.
bool LoaderRpcServer::ApplyPartitionChoice(DeviceConfig& newConfig) {
  if (partitionAppSectors_ == 0) {
    // Validation can run several times with different choices, so a reason set by an earlier run
    // is withdrawn here.
    engine_.SetAppDataEraseReason(kDataSpaceShrinks, false);
    return true;
  }
  // The choice only switches the step on: the sectors come from the check.
  std::vector<LoadProblem> problems;
  engine_.ValidateNewConfiguration(newConfig, problems);
  const uint32_t required = RequiredAppSectors(engine_, problems);
  uint32_t fileSystem = 0;
  if (!FileSystemFits(newConfig, required, &fileSystem)) {
    engine_.SetAppDataEraseReason(kDataSpaceShrinks, false);
    return false;
  }
  engine_.SetAppDataEraseReason(kDataSpaceShrinks, true);
  newConfig.SetParameter(DeviceConfig::kAppSectors, required);
  newConfig.SetParameter(DeviceConfig::kFileSysSectors, fileSystem);
  return true;
}

// Returns true on every path; a refusal is told by result 7 together with the alert fields. It
// also updates erase reasons in the engine, which the later steps read back, so the partition and
// thunk changes must come before the erase fields and the summary.
bool LoaderRpcServer::ValidateUpdate(const RpcParams&, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::ValidateUpdate");
  trace.Entry();
  CTRPC::LoaderRpcValidationResultImpl validation;
  // Writes whatever fields have been filled so far, so the alert must be set before this is
  // called.
  auto fail = [&] {
    validation.WriteResults(results, nullptr);
    CTRPC::SetLoaderResult(results, 7);
    return true;
  };
  auto alert = [&](int caption, const std::string& text) {
    validation.SetFieldString(kAlert, ToWireText(ServerString(caption)).c_str());
    validation.SetFieldString(kError, ToWireText(text).c_str());
  };
  packagedb::PackageDB* database = EngineDatabase();
  LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
  if (!database || !packages) {
    alert(kInvalidConfiguration, "");
    return fail();
  }
  const DeviceConfig& device = engine_.GetDeviceConfig();
  // 1. An application whose dependencies the load cannot give it.
  if (packagedb::Package* package = database->FindPackageWithMissingDependencies(&device)) {
    std::string missing;
    for (const packagedb::PackageDependency& dependency : package->GetDependencies())
      if (!database->FindItem(dependency.id.c_str())) missing += "\n      " + dependency.id;
    std::string name = package->GetText(PackageItem::kName);
    if (name.empty()) name = package->GetId();
    alert(kInvalidConfiguration,
          FormatServerString(kMissingApplications, {platform::MessageInsert::Text(name.c_str()),
                                                    platform::MessageInsert::Text(missing.c_str())}));
    return fail();
  }
  // 2.
  DeviceConfig newConfig;
  BuildNewConfiguration(engine_, *database, newConfig);
  // On failure the split was not written to newConfig, and the user gets the space message without
  // a further check.
  if (!ApplyPartitionChoice(newConfig)) {
    validation.SetFieldBool(kEnoughMemory, false);
    alert(kInsufficientSpaceCaption, ServerString(kInsufficientSpaceText));
    return fail();
  }
  // 3.
  std::vector<LoadProblem> problems;
  engine_.ValidateNewConfiguration(newConfig, problems);
  if (!problems.empty()) {
    // False is provisional: it stands if an unsolvable problem ends the loop below, and is
    // replaced once all of them are known to be solvable.
    validation.SetFieldBool(kEnoughMemory, false);
    for (LoadProblem& problem : problems) {
      if (Acted(problem)) continue;
      alert(kInvalidConfiguration, engine_.GetStepErrorStringId(problem));
      return fail();
    }
    bool shortOfSpace = false;
    for (const LoadProblem& problem : problems) {
      if (problem.kind == LoadProblem::kThunkResize) ApplyThunkChange(engine_, newConfig, problem);
      if (problem.kind == LoadProblem::kNoAppSectors) shortOfSpace = true;
    }
    // Only missing application sectors count as too little memory. A thunk resize or low data
    // space on its own reports true and validation goes on.
    validation.SetFieldBool(kEnoughMemory, !shortOfSpace);
    validation.SetFieldInt(kBytesPerSector, static_cast<int32_t>(Parameter(newConfig, DeviceConfig::kBytesPerSector)));
    validation.SetFieldInt(kAppAreaSectors, static_cast<int32_t>(Parameter(newConfig, DeviceConfig::kAppSectors)));
    validation.SetFieldInt(kRequiredSectors, static_cast<int32_t>(RequiredAppSectors(engine_, problems)));
    if (shortOfSpace) {
      alert(kInsufficientSpaceCaption, ServerString(kInsufficientSpaceText));
      return fail();
    }
  }
  // 4.
  validation.SetFieldBool(kProvision, ProvisioningWorthOffering(engine_) && !engine_.IsMailProvisioningEnabled() &&
                                          !engine_.initializeDefaultPostwickSession());
  // 5. The three conditions of the backup offer before its erase test.
  const bool backupPossible = engine_.IsBackupPossible();
  validation.SetFieldBool(kBackupRecommended, engine_.CanOfferBackup());
  // The stored choice shows as on only while a backup is possible, whereas the password and full
  // backup settings are reported as they stand.
  validation.SetFieldBool(kBackupData, backupPossible && engine_.GetBackupChoice());
  validation.SetFieldBool(kBackupEncryption, engine_.IsBackupWithPassword());
  validation.SetFieldBool(kBackupEmails, engine_.IsFullBackup());
  // 6.
  if (database->GetSystemPackage()) {
    validation.SetFieldBool(kEraseFsRecommended, true);
    validation.SetFieldBool(kEraseFsRequired, engine_.IsAppDataEraseForced());
    validation.SetFieldBool(kEraseFs, engine_.HasAppDataEraseReason(kAnyReason));
    validation.SetFieldBool(kEraseAppsRecommended, true);
    validation.SetFieldBool(kEraseAppsRequired, engine_.IsAppAreaEraseForced());
    validation.SetFieldBool(kEraseApps, engine_.HasAppAreaEraseReason(kAnyReason));
  }
  // 7.
  std::string summary;
  GetUpdateSummaryText(&summary, engine_, *packages, device, newConfig);
  // Kind 3 with an address counts as an update like kind 1, and kind 3 with an empty address as a
  // removal. Other kinds add no text.
  if (pendingSubscriptionKind_ == 1 || (pendingSubscriptionKind_ == 3 && !pendingSubscriptionEmail_.empty()))
    summary += ServerString(kEmailUpdated) + "\r\n\r\n";
  else if (pendingSubscriptionKind_ == 3)
    summary += ServerString(kEmailRemoved) + "\r\n\r\n";
  validation.SetFieldString(kActionSummary, ToWireText(summary).c_str());
  // 8-9. A device that gets its activation back needs no warning.
  const bool dataErased = engine_.HasAppDataEraseReason(kAnyReason);
  // All five conditions must hold, and either warning below is dropped when they do. Choosing a
  // backup is therefore not enough if the new configuration fails the core OS test.
  const bool reactivated = dataErased && backupPossible && engine_.GetBackupChoice() && engine_.IsDeviceActivated() &&
                           newConfig.IsCoreOSAtLeast5();
  const bool conditionA = !device.HardwareIdLowByteIs8() && !engine_.IsProvisionRequested() && dataErased &&
                          !engine_.IsMailProvisioningEnabled() && !reactivated;
  const bool conditionB = dataErased && engine_.IsServicedByGathra() && !reactivated;
  if (conditionA || conditionB) {
    validation.SetFieldString(kWarning, ToWireText(ServerString(kActivateWirelessly)).c_str());
    // The warning text is the same in each case, and the codes tell the causes apart: 0 for the
    // first condition, 1 for the second, "0,1" for both.
    validation.SetFieldString(kWarningCodes, conditionA && conditionB ? u"0,1" : conditionA ? u"0" : u"1");
  }
  // 10. Eligibility for the bundle's software.
  std::string bundleApplications;
  // An eligible saved device with a nonzero PIN skips this test, and so does a load for which no
  // bundle information is found. Coming last, a refusal here still carries the summary and
  // warnings filled in above.
  if (!(savedDevice_.pin != 0 && savedDevice_.eligible) &&
      database->GetSystemBundleInfo(nullptr, nullptr, &bundleApplications, nullptr, nullptr, nullptr) &&
      !device.MatchesAppsVersion(ParseVersion(bundleApplications.c_str()))) {
    alert(kInvalidConfiguration, ServerString(kSubscriptionRequired));
    return fail();
  }
  validation.WriteResults(results, nullptr);
  return true;
}
