// The write-configuration operation: the task plan the front ends show,
// the check of a new configuration, and the worker that backs up,
// downloads, loads, reconnects, restores and saves both configurations.

#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "logging/clogger/CLogger.h"
#include "packages/web/ModuleDownloaderProgress.h"
#include "platform/window/MessageBox.h"
#include "programmers/java/JavaProgrammer.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr int kSwitchMs = 15000;
constexpr uint32_t kLaunchWaitMs = 250;
// Fifteen minutes; doWriteConfig takes the one-hour value below for device family 2.
constexpr uint32_t kJavaVmWaitMs = 900000;
constexpr uint32_t kArmJavaVmWaitMs = 3600000;
// The application-area erase reason that rules a data backup out.
constexpr uint32_t kNoBackupAreaReason = 4;

constexpr int kStringRetrievalCaption = 6259;
constexpr int kStringRetrievalWarning = 6260;
constexpr int kStringDownloadFailed = 6391;
constexpr int kStringError = 6402;

void Add(LoaderTaskList& tasks, int id) { tasks.push_back(LoaderTask{id, 0}); }

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

}  // namespace

// The plan, the backup and the restore each ask this again, so its inputs have to stay the same
// from planning until doWriteConfig ends. A change in between would show tasks that do not run or
// leave a backup without its restore.
bool Loader::DataBackupApplies() const {
  return backupMode != 1 && (appAreaEraseReasons & kNoBackupAreaReason) == 0 &&
         deviceConfig.IsBackupRestoreEnabled() && backupChoice;
}

// --- Plan and check ------------------------------------------------------------

int Loader::GetWriteConfigurationTasks(DeviceConfig& config, LoaderTaskList& tasks) {
  tasks.clear();
  // doWriteConfig reads these flags to choose its phases, so the plan has to be made before the
  // launch. Starting from all false keeps a phase of an earlier plan from running again.
  plan = LoadPlan{false, false, false, false};
  // A plan made again must not keep the modules of the previous one.
  moduleLoadList.clear();
  const bool eraseData = EraseDataPlanned();
  const bool eraseArea = EraseAreaPlanned();
  const bool backup = DataBackupApplies();

  // A backup that is already held is reused, so no new one is planned; the restore task further
  // down is still added for it.
  if (backup && !HasHeldBackup()) {
    Add(tasks, kTaskConnectForBackup);
    Add(tasks, kTaskBackUpData);
    if (deviceFamily == 1) Add(tasks, kTaskReadSystem);
  }
  if (packageDB->ModulesFromWebService()) Add(tasks, kTaskDownload);
  if (config.GetJVMLevel() != 0 && backupOtaApplications && eraseArea && javaProgrammer &&
      hasAnonymousJavaModule(config)) {
    // Makes doWriteConfig fetch modules from the device. The task stands ahead of the load tasks
    // because the condition includes an erase of the application area.
    plan.retrieval = true;
    Add(tasks, kTaskBackUpApplications);
  }
  if (packageDB->HasSystemSoftwarePart()) {
    // The programmer fills a list of its own, so that an empty answer adds nothing and a non-empty
    // one can have the connection tasks put in front of it.
    LoaderTaskList actions;
    if (activeProgrammer) activeProgrammer->AddLoadTasks(config, eraseData, eraseArea, actions, &moduleLoadList);
    if (!actions.empty()) {
      if (connectionKind == kJavaVm) {
        Add(tasks, kTaskConnectRom);
        Add(tasks, kTaskReadSystem);
      }
      for (const LoaderTask& action : actions) Add(tasks, action.taskId);
      plan.bootrom = true;
    }
    if (radioConfigurationRead && vandrelProgrammer) {
      LoaderTaskList radioActions;
      environment.programmers->AddRadioTasks(config, radioLoadChoice, radioActions, &moduleLoadList);
      if (!radioActions.empty()) {
        // The radio part comes after the bootrom part here, the same order in which doWriteConfig
        // performs them.
        Add(tasks, kTaskWaitForDevice);
        for (const LoaderTask& action : radioActions) Add(tasks, action.taskId);
        plan.radio = true;
      }
    }
  }
  if (config.GetJVMLevel() != 0 && javaProgrammer) {
    LoaderTaskList actions;
    javaProgrammer->BuildLoadLists(config, eraseData, eraseArea, actions, packageDB->Programmers(), &moduleLoadList);
    if (!actions.empty()) {
      const bool offJavaVm = connectionKind == kNotConnected || connectionKind == kBootrom ||
                             connectionKind == kRadioModem;
      // After a bootrom load, or when starting without a Java VM or desktop connection, the
      // applications have to be read before the load. The wait is left out when the radio part has
      // already listed one.
      if (plan.bootrom || offJavaVm) {
        if (!plan.radio) Add(tasks, kTaskWaitForDevice);
        Add(tasks, kTaskReadApplications);
      }
      for (const LoaderTask& action : actions) Add(tasks, action.taskId);
      plan.javaVm = true;
    }
  }
  const int connectTask = plan.javaVm ? kTaskWaitForInitialisation : kTaskConnect;
  bool connectAdded = false;
  // Restore, services and policy share one connection, so the connect task goes in front of
  // whichever comes first. With a Java VM load, a backup and mail provisioning, the list ends with
  // wait for initialisation, restore, update services, update policy.
  auto addConnect = [&] {
    if (connectAdded) return;
    Add(tasks, connectTask);
    connectAdded = true;
  };
  if (backup) {
    addConnect();
    Add(tasks, kTaskRestoreData);
  }
  // Mail provisioning brings in both the services and the policy task, even when neither was
  // requested by itself. The worker repeats the same tests after the load.
  const bool mailProvisioning = IsMailProvisioningEnabled();
  if (environment.seams.provisioning->IsServiceBookProvisioningRequested(*this) || mailProvisioning) {
    addConnect();
    Add(tasks, kTaskUpdateServices);
  }
  if (environment.seams.provisioning->IsITPolicyProvisioningRequested(*this) || mailProvisioning) {
    addConnect();
    Add(tasks, kTaskUpdatePolicy);
  }
  // Needed only when no step above has listed a connection, as that connection already covers the
  // wait.
  if (waitForRestart && !connectAdded && !deviceConfig.HardwareIdLowByteIs8()) Add(tasks, kTaskWaitForInitialisation);
  return 0;
}

int Loader::GetOperationTasks(int operation, LoaderTaskList& tasks) {
  tasks.clear();
  // An operation without a case leaves the list empty and still returns 0, so callers have to
  // accept an empty plan.
  switch (operation) {
    case lop_connect:
      for (int id : {kTaskConnectJavaVm, kTaskConnectIntel, kTaskConnectArm, kTaskConnectBuiltIn}) Add(tasks, id);
      break;
    case lop_readcfg:
      if (connectionKind == kJavaVm) Add(tasks, kTaskReadApplications);
      Add(tasks, kTaskReadSystem);
      if (connectionKind == kJavaVm || deviceFamily == 1) Add(tasks, kTaskReadServices);
      // Compares the low byte alone: 0x0105 adds the radio task, 0x0501 does not.
      if ((hardwareId & 0xFF) == 5) Add(tasks, kTaskReadRadio);
      if (!deviceConfigurationText.empty()) Add(tasks, kTaskRetrievePackages);
      break;
    case lop_loadpkgs:
      Add(tasks, kTaskSearchSoftware);
      break;
    case lop_backupcfg:
      if (DataBackupApplies()) {
        Add(tasks, kTaskConnectForBackup);
        Add(tasks, kTaskBackUpData);
      }
      if (backupOtaApplications) Add(tasks, kTaskBackUpApplications);
      break;
    case lop_wipe:
      Add(tasks, kTaskErase);
      break;
    case 8:  // the application update check
      Add(tasks, kTaskCheckUpdates);
      break;
    default:
      break;
  }
  return 0;
}

int Loader::ValidateNewConfiguration(DeviceConfig& config, std::vector<LoadProblem>& problems) {
  problems.clear();
  // Stays 0 unless the bootrom check below runs, so a figure from an earlier check cannot linger.
  requiredAppSectors = 0;
  const bool eraseData = EraseDataPlanned();
  const bool eraseArea = EraseAreaPlanned();
  if (connectionKind == kBootrom && activeProgrammer) {
    LoadCheckResult check;
    activeProgrammer->CheckLoad(config, check, eraseData, eraseArea);
    problems.insert(problems.end(), check.problems.begin(), check.problems.end());
    requiredAppSectors = check.neededAppSectors;
  }
  // Appends to the same list as the two CheckLoad calls, so the caller sees the problems of all
  // programmers together, with the bootrom's first.
  if (javaProgrammer) javaProgrammer->ValidateLoad(config, problems, eraseData, eraseArea, packageDB->Programmers());
  if (radioConfigurationRead && vandrelProgrammer && packageDB->HasSystemSoftwarePart()) {
    LoadCheckResult check;
    vandrelProgrammer->CheckLoad(config, check, eraseData, eraseArea);
    problems.insert(problems.end(), check.problems.begin(), check.problems.end());
    // Replaces the radio flag that GetWriteConfigurationTasks may have set; whichever of the two
    // methods ran last decides whether the worker does the radio phase.
    plan.radio = environment.programmers->IsRadioUpdateNeeded(config);
  } else {
    plan.radio = false;
  }
  // The return values of the checks are not used: a single entry in the list is what turns the
  // answer into 7.
  return problems.empty() ? 0 : 7;
}

// --- Launch --------------------------------------------------------------------

void Loader::MarkRestored() {
  // A key that cannot be opened is logged and the write goes on without the marker.
  RegKey key;
  if (!key.Open(win::HKEY_CURRENT_USER, GetSynchronizeKeyPath().c_str(), true, win::KEY_READ | win::KEY_WRITE)) {
    LOG_PRINT(kComponent, 1, "Cannot open the restore marker key");
    return;
  }
  DWORD value = 0;
  if (key.QueryDWORD("Restored", &value)) {
    // The value found is kept in restoredValue before bit 0 is set, and the other bits survive: 6
    // becomes 7, 7 stays 7.
    restoredValue = value;
    key.SetDWORD("Restored", value | 1);
  } else {
    key.SetDWORD("Restored", 1);
  }
}

int Loader::WriteConfiguration(const DeviceConfig& config, OperationResult* result) {
  // The marker and the copy happen only once nothing runs any more.
  if (!WaitForOperation(kLaunchWaitMs)) return kLaunchBusy;
  if (HasAppDataEraseReason(255)) MarkRestored();
  newDeviceConfig = config;
  ownWriteResult = OperationResult();
  // The worker takes no arguments and reports through this pointer, so a record passed by the
  // caller has to stay alive until the operation ends. Without one, the member record takes its
  // place.
  writeResult = result ? result : &ownWriteResult;
  return Launch(lop_writecfg, &Loader::RunWriteConfiguration, "Catastrophic error while writing configuration");
}

int Loader::RunWriteConfiguration() {
  OperationResult& result = *writeResult;
  // A fault inside the worker leaves 2 in the record.
  result.code = 2;
  result.text.clear();
  const int code = doWriteConfig(result);
  result.code = code;
  return code;
}

// --- Worker --------------------------------------------------------------------

void Loader::OnModuleDownloadProgress(const std::string& text, int32_t done, int32_t total) {
  OnProgressText(text.c_str(), done, total);
}

// Families 2 and 3 are wiped through the Java VM, the rest through the bootrom. Returns 9 or 10
// when that connection, or the Java VM programmer, is not there, 2 when the wipe itself fails, and
// 0 on success.
int Loader::WipeOnly() {
  LOG_PRINT(kComponent, 1, "Wiping Device");
  int wipe = 0;
  if (deviceFamily == 2 || deviceFamily == 3) {
    BeginTask(kTaskConnectJavaVm);
    // The -1 forces no old state and the 0 picks the default progress text.
    const int switched = connectionKind == kJavaVm ? 0 : SwitchConnectState(kJavaVm, kSwitchMs, -1, 0);
    EndTask(kTaskConnectJavaVm);
    if (switched != 0 || !javaProgrammer) return 9;
    BeginTask(kTaskWipeFileSystem);
    // Purges the data but does not ask for the modules to be deleted; the bootrom branch makes the
    // matching choice.
    wipe = javaProgrammer->WipeDevice(true, false);
  } else {
    BeginTask(kTaskConnectIntel);
    const int switched = connectionKind == kBootrom ? 0 : SwitchConnectState(kBootrom, kSwitchMs, -1, 0);
    EndTask(kTaskConnectIntel);
    if (switched != 0) return 10;
    BeginTask(kTaskWipeFileSystem);
    wipe = environment.programmers->EraseIntelDevice(true, false);
  }
  int result = 0;
  if (wipe != 0) {
    LOG_PRINT(kComponent, 1, "Error erasing device file system. Result: %x", wipe);
    result = 2;
  }
  EndTask(kTaskWipeFileSystem);
  // Reached after a failed wipe too, so the device is let go in both cases.
  SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);
  return result;
}

void Loader::SaveConfigurations() {
  // A PIN of 0 counts as unknown and is not stored. A configuration that already has a PIN keeps
  // it.
  const uint32_t pin = CopyConnectParams().pin;
  if (pin != 0) {
    uint32_t known = 0;
    if (!deviceConfig.GetParameter(DeviceConfig::kPIN, &known)) deviceConfig.SetParameter(DeviceConfig::kPIN, pin);
    if (!newDeviceConfig.GetParameter(DeviceConfig::kPIN, &known))
      newDeviceConfig.SetParameter(DeviceConfig::kPIN, pin);
  }
  if (historyDirectory.empty()) {
    LOG_PRINT(kComponent, 1, "No history folder: device configurations not saved");
    return;
  }
  // The old configuration gets the "-prev" suffix, so the two files can be told apart. A failed
  // save is only logged: the device has been written by then, and the outcome stays as it was.
  if (!deviceConfig.SaveToXML(historyDirectory.c_str(), "-prev", nullptr, false))
    LOG_PRINT(kComponent, 1, "Error saving the previous device configuration");
  if (!newDeviceConfig.SaveToXML(historyDirectory.c_str(), nullptr, nullptr, false))
    LOG_PRINT(kComponent, 1, "Error saving the new device configuration");
}

int Loader::doWriteConfig(OperationResult& result) {
  // Cancelling is allowed only while downloading or retrieving modules, the two phases that look
  // at abortRequested below; it is switched off again before the load.
  WithSink([](LoaderSink& front) { front.EnableCancel(false); });
  LOG_PRINT(kComponent, 1, "Writing new configuration");
  newDeviceConfig.Dump("New Configuration:");
  const uint32_t javaVmWaitMs = deviceFamily == 2 ? kArmJavaVmWaitMs : kJavaVmWaitMs;

  // Leaves before the downloader exists, so a pure wipe does no backup, load or saving of
  // configurations.
  if (wipeOnly) return WipeOnly();

  // Step 12 runs however the worker ends: the downloads stop and are
  // joined, and the held backup goes.
  WevonModuleDownloaderProgressCB_T<Loader> progress(this, &Loader::OnModuleDownloadProgress);
  std::unique_ptr<LoaderModuleDownloader> downloader = environment.createModuleDownloader(&progress);
  struct Finish {
    Loader& engine;
    std::unique_ptr<LoaderModuleDownloader>& downloader;
    // Declared after progress and downloader, this object is destroyed before them. The downloader
    // therefore stops while the progress callback it was given still exists.
    ~Finish() {
      engine.heldBackup.reset();
      downloader.reset();
    }
  } finish{*this, downloader};

  bool downloading = false;
  if (downloader && packageDB->ModulesFromWebService()) {
    std::vector<std::shared_ptr<DeviceModule>> modules;
    // An erased application area calls for the full module list of the new configuration;
    // otherwise the modules collected while planning are enough.
    if (EraseAreaPlanned()) {
      modules = newDeviceConfig.GetModules();
    } else {
      // The planned modules belong to the configurations and the package
      // database, which outlive the downloads.
      for (DeviceModule* module : moduleLoadList) modules.emplace_back(std::shared_ptr<void>(), module);
    }
    const int count = downloader->SetModules(modules);
    // Started before the backup so that both can proceed together; the result is collected only
    // after the backup has ended.
    downloader->StartDownloads();
    downloading = true;
    LOG_PRINT(kComponent, 1, "Downloading %i device modules from the Internet.", count);
  }

  int code = 0;
  if (DataBackupApplies() && !HasHeldBackup()) code = environment.seams.dataBackup->PerformDataBackup(*this, result);
  // Also true when no backup was needed or one was already held, as code is then still 0.
  const bool backedUp = code == 0;

  if (downloading) {
    BeginTask(kTaskDownload);
    WithSink([](LoaderSink& front) { front.EnableCancel(true); });
    // Without a backup nothing will be loaded, so the downloads are stopped; the wait below still
    // has to see them end.
    if (!backedUp) downloader->Cancel();
    int downloaded = 0;
    int retries = 0;
    for (;;) {
      downloaded = downloader->WaitForDownloads();
      // 0 means done and 6 cancelled, and neither is worth a question. Any other code lets the
      // user retry, which restarts the downloads.
      if (downloaded == 0 || downloaded == 6) break;
      if (!AskRetry("Wevon module downloading attempt has failed; requesting user guidance", kStringError,
                    Text(kStringDownloadFailed), win::MB_RETRYCANCEL | win::MB_ICONERROR))
        break;
      ++retries;
      downloader->StartDownloads();
    }
    if (abortRequested.load()) {
      result.AddCode(6);
      return 6;
    }
    // After a failed backup the download result is ignored, since the cancel caused it, and code
    // carries the backup's error onwards. Otherwise the failure depends on the retries: declining
    // at once gives 4016 with 0 retries, declining after one more failed try gives 4017 with 1.
    if (backedUp) {
      int failure = 0;
      if (downloaded == 6)
        failure = 6;
      else if (downloaded != 0)
        failure = retries > 0 ? 4017 : 4016;
      if (failure != 0) {
        result.AddFailure(failure, nullptr, retries);
        return failure;
      }
      result.retries += retries;
    }
    WithSink([](LoaderSink& front) { front.EnableCancel(false); });
    EndTask(kTaskDownload);
  }

  if (backedUp && plan.retrieval) {
    LOG_PRINT(kComponent, 1, "Downloading cod files from device");
    BeginTask(kTaskBackUpApplications);
    WithSink([](LoaderSink& front) { front.EnableCancel(true); });
    if (!javaProgrammer ||
        (connectionKind != kJavaVm && SwitchConnectState(kJavaVm, jvmConnectTimeout * 1000, -1, 0) != 0)) {
      code = 4011;
    } else if (javaProgrammer->DownloadOTAModules(newDeviceConfig) != 0) {
      const std::string warning = Text(kStringRetrievalWarning);
      LOG_PRINT(kComponent, 1, "Warnings encountered during backup (\"%s\"); requesting user guidance",
                warning.c_str());
      const std::string caption = Text(kStringRetrievalCaption);
      // Starts as no, so the write ends with 4013 unless the front end explicitly answers yes to
      // going on without all modules.
      int answer = win::IDNO;
      WithSink([&](LoaderSink& front) {
        answer = front.MessageBox(caption.c_str(), warning.c_str(), win::MB_YESNO | win::MB_ICONWARNING);
      });
      LOG_PRINT(kComponent, 1, "User response is %s", answer == win::IDYES ? "yes" : "no");
      if (answer != win::IDYES) code = 4013;
    }
    if (abortRequested.load()) {
      result.AddCode(6);
      return 6;
    }
    WithSink([](LoaderSink& front) { front.EnableCancel(false); });
    EndTask(kTaskBackUpApplications);
    if (code != 0) result.AddCode(code);
  }

  bool loaded = false;
  if (code == 0 && !skipLoad) {
    bool wiped = false;
    // The phases run in the order bootrom, radio, Java VM, and the first non-zero code skips the
    // rest. The bootrom phase also reports a wipe, which the Java VM phase needs to know about.
    if (plan.bootrom) {
      loadStarted = true;
      code = PerformBootromOperations(result, &loaded, &wiped);
    }
    if (code == 0 && plan.radio) {
      loadStarted = true;
      code = PerformVandrelOperations(result, &loaded);
    }
    if (code == 0 && plan.javaVm) {
      loadStarted = true;
      code = PerformJVMOperations(result, wiped, javaVmWaitMs, &loaded);
    }
  }

  // Drops whatever connection the load left behind, so that the post-load steps start from a fresh
  // one.
  SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);

  ProvisioningSteps& provisioning = *environment.seams.provisioning;
  const bool provisionRequested = provisioning.IsServiceBookProvisioningRequested(*this);
  const bool policyRequested = provisioning.IsITPolicyProvisioningRequested(*this);
  const bool mailProvisioning = IsMailProvisioningEnabled();
  // Steps 4 to 7 decide whether the device now holds the new configuration;
  // a failed data restoral still makes the whole write a failure.
  int outcome = code;
  const bool backupApplies = DataBackupApplies();
  if (backupApplies || provisionRequested || policyRequested || mailProvisioning ||
      (waitForRestart && !deviceConfig.HardwareIdLowByteIs8())) {
    LOG_PRINT(kComponent, 1, "Performing post load operations");
    // The block is entered even after a failed load, but then goOn is false and only the
    // re-enabling of external data at its end takes effect.
    bool goOn = code == 0 && PerformPostLoadConnection(result, javaVmWaitMs, backupFilePath) == 0;
    const bool reached = loaded || skipLoad || HasHeldBackup();
    // Data may also be restored when no load was planned at all. With every plan flag false,
    // nothing loaded, skipLoad off and no backup held, the restoral runs but services and policy
    // are left out.
    if (goOn && (reached || (!plan.bootrom && !plan.radio && !plan.javaVm))) {
      const int restored = environment.seams.dataBackup->PerformDataRestoral(*this, result);
      goOn = restored == 0;
      if (code == 0 && restored != 0) outcome = restored;
    }
    if (goOn && reached) {
      if (provisionRequested || mailProvisioning) goOn = provisioning.RestoreServices(*this, result) == 0;
      // Failures of services or policy do not change outcome; a service failure merely skips the
      // policy step.
      if (goOn && (policyRequested || mailProvisioning)) provisioning.RestoreITPolicy(*this, result);
    }
    externalDataReception.Enable(CopyConnectParams().pin, true);
  }

  LOG_PRINT(kComponent, 1, "Load complete. Result: 0x%X", outcome);
  LOG_PRINT(kComponent, 1, "Warnings: %s", warningsText.c_str());
  LOG_PRINT(kComponent, 1, "Errors: %s", errorText.c_str());
  SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);

  // Tests code and not outcome: if the load gives 0 and the restoral 5, both configurations are
  // saved and 5 is returned.
  if (code == 0) SaveConfigurations();
  return outcome;
}
