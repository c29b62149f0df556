#pragma once
// The loading engine: one per process. It owns the programmers, the device
// monitor, the package database and the device configurations, and runs
// each device operation on one worker thread, reporting to the one front
// end that set itself as its sink. Launchers return at once; the result of
// an operation arrives through LoaderSink::OperationComplete.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/databases/DeviceDatabases.h"
#include "backup/driver/BackupDriverHost.h"
#include "device_config/DeviceConfig.h"
#include "device_connection/DeviceInterfaces.h"
#include "foundation/text/QORString.h"
#include "foundation/threads/SyncEvent.h"
#include "loader/engine/LoaderEnvironment.h"
#include "loader/engine/LoaderSink.h"
#include "loader/engine/OperationResult.h"
#include "programmers/ConnectParams.h"
#include "programmers/DeviceProgrammerSink.h"
#include "programmers/LoadProblem.h"
#include "programmers/LoaderProgress.h"
#include "loader/engine/packages/DownloadProgressEstimate.h"
#include "loader/engine/radio/ExternalDataReception.h"

class CBufferDynamic;
class CSharedMemory;
class DataBuffer;
class InterProcessCommunication;
class PostwickConfiguration;
class PostwickConnector;

class Loader : public DeviceProgrammerSink,
               public desktop_device_connection::IDesktopChannelConnectionNotify,
               public IExternalDataChannelEnabler,
               public BackupDriverHost {
 public:
  // What the program entry builds the engine from; null texts count as
  // empty.
  struct Arguments {
    std::string applicationFolder;
    std::string historyFolder;
    std::string logFolder;
    std::string cacheFolder;
    std::string registryRoot;
    std::string serviceBook;
    std::string policy;
    int languageId = 0;
    std::string systemVersion;
    std::string deviceConfiguration;
    bool waitForRestart = false;
    bool wipeOnly = false;
    std::string desktopComm;
    std::string msPin;
    bool provision = false;
    int backupMode = 0;
    bool defaultUsb = false;
    bool portCheck = false;
    std::string desktopCommV2;
    bool autoKeyGen = false;
    bool noBackupFile = false;
    bool skipLoad = false;
    int invoker = 0;  // 0 none, 1 "skyrack", 2 "desktop"
  };

  // Connection kinds.
  static constexpr int kNotConnected = 0;
  static constexpr int kDesktopChannel = 1;
  static constexpr int kJavaVm = 2;
  static constexpr int kBootrom = 3;
  static constexpr int kRadioModem = 4;

  // Launch results.
  static constexpr int kLaunchStarted = 0;
  static constexpr int kLaunchNoThread = 2;
  static constexpr int kLaunchBusy = 3;

  explicit Loader(const Arguments& arguments);
  Loader(LoaderEnvironment environment, const Arguments& arguments);
  ~Loader() override;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // --- Front end ---

  // Set by the front end that runs and cleared (null) when it ends;
  // clearing waits for sink calls in flight. Never called from inside a
  // sink call.
  void SetSink(LoaderSink* sink);
  // Clears the sink only while it is still `sink` (a front end that leaves
  // keeps a newer one's); waits like SetSink. True when it cleared it.
  bool ClearSinkIf(LoaderSink* sink);
  // The device to connect, set by the program entry.
  void SetConnectParams(const ConnectParams& params);
  const ConnectParams& GetConnectParams() const { return connectParams; }
  // The automatic-device setting: the first attached USB device is taken
  // when the front end has no device.
  bool IsAutomaticDevice() const { return defaultUsb; }

  // --- Operations ---

  // 0 already connected, 1 started, 2 thread not created, 3 busy.
  int ConnectDevice();
  // True when no operation thread is left.
  bool WaitForOperation(uint32_t milliseconds);
  // Asks the running operation to stop and answers a waiting password
  // request with none.
  void Cancel();
  bool IsAbortRequested() const { return abortRequested.load(); }
  // Stores the device password (null: empty) and wakes the waiting
  // request; the previous password is wiped.
  void SetPassword(const char* password);

  bool BeginTask(int taskId);
  void EndTask(int taskId);

  // --- State ---

  bool IsConnected() const { return connectionKind != kNotConnected; }
  bool IsBootromConnection() const { return connectionKind == kBootrom; }
  int GetConnectionKind() const { return connectionKind; }
  int GetDeviceFamily() const { return deviceFamily; }
  uint32_t GetHardwareId() const { return hardwareId; }
  uint32_t GetVendorId() const { return vendorId; }
  bool IsVendorIdKnown() const { return vendorIdKnown; }
  DeviceProgrammer* GetActiveProgrammer() const { return activeProgrammer; }
  const DeviceConfig& GetDeviceConfig() const { return deviceConfig; }
  int GetCurrentTask() const { return currentTask.load(); }
  LoaderOperation GetCurrentOperation() const { return currentOperation.load(); }
  int GetPasswordTriesLeft() const { return passwordTriesLeft; }
  int GetPasswordMaxAttempts() const { return passwordMaxAttempts; }
  bool IsPasswordExhausted() const { return passwordExhausted.load(); }
  const std::string& GetErrorText() const { return errorText; }
  int GetJvmConnectTimeout() const { return jvmConnectTimeout; }
  int GetReserve1KBlocks() const { return reserve1KBlocks; }
  int GetReserve4KBlocks() const { return reserve4KBlocks; }
  bool IsForceJvmConnect() const { return forceJvmConnect; }
  bool IsSoftwareUpdateChecking() const { return softwareUpdateChecking; }
  void SetJvmEnabled(bool enabled) { jvmEnabled = enabled; }
  int GetInvocationMode() const { return invocationMode; }
  void SetInvocationMode(int mode) { invocationMode = mode; }
  const std::u16string& GetInstalledLoaderVersion() const { return installedLoaderVersion; }
  // The engine's device monitor (not a new reference); null when it did
  // not start.
  desktop_device_connection::IDeviceMonitor* GetDeviceMonitor() const { return deviceMonitor; }

  // The engine's final result, set by the front ends.
  int finalResult = 3;

  // --- Erase reasons ---

  void SetAppAreaEraseReason(uint32_t mask, bool on);
  void SetAppDataEraseReason(uint32_t mask, bool on);
  bool HasAppAreaEraseReason(uint32_t mask) const { return (appAreaEraseReasons & mask) != 0; }
  bool HasAppDataEraseReason(uint32_t mask) const { return (appDataEraseReasons & mask) != 0; }
  uint32_t GetAppAreaEraseReasons() const { return appAreaEraseReasons; }
  uint32_t GetAppDataEraseReasons() const { return appDataEraseReasons; }
  // A reason other than the user's own choice (bit 1).
  bool IsAppAreaEraseForced() const { return appAreaEraseReasons > 1; }
  bool IsAppDataEraseForced() const { return appDataEraseReasons > 1; }

  // --- Device flags of the service read ---

  bool IsServicedByTamber() const { return servicedByTamber; }
  bool IsServicedByGathra() const { return servicedByGathra; }
  bool HasActiveDwAccount() const { return activeDwAccount; }
  // 1 allows, -1 unknown, other values disallow.
  int GetWevonPolicy() const { return wevonPolicy; }
  bool IsDeviceActivated() const { return deviceActivated; }
  bool IsActivationRestorable() const { return activationRestorable; }
  const std::u16string& GetDeviceKeyText() const { return deviceKeyText; }
  bool IsMigrationMode() const { return invocationMode == 6 || invocationMode == 8; }
  void SetServiceReadDone(bool done) { serviceReadDone = serviceReadDone || done; }
  bool IsServiceReadDone() const { return serviceReadDone; }

  // Reserved blocks of the registry (or of `source`) into the
  // configuration; always 0.
  int ApplyReservedBlocks(DeviceConfig& config, const DeviceConfig* source);
  // The backup file the backup kept, or null.
  const char* GetSecondaryLogFile() const { return secondaryLogFile.empty() ? nullptr : secondaryLogFile.c_str(); }
  void SetSecondaryLogFile(const std::string& path) { secondaryLogFile = path; }

  // --- Data backup, data restoral and service read ---

  // The backup operation: 0 started, 2 not started, 3 busy.
  int BackupConfiguration();
  bool HasHeldBackup() const { return IsMigrationMode() && heldBackup; }
  // The storage archive the backup operation made ("" without one).
  const std::string& GetBackupFilePath() const { return backupFilePath; }
  const std::string& GetOtaListPath() const { return otaListPath; }
  void SetFullBackup(bool on) { fullBackup = on; }
  void SetBackupWithPassword(bool on) { backupWithPassword = on; }
  bool IsMailProvisioningPossible() const { return mailProvisioningPossible; }
  bool IsWebServiceAllowed() const { return webServiceAllowed; }
  const std::set<std::string>& GetTamberServiceUids() const { return tamberServiceUids; }
  int doBackupConfig();

  // BackupDriverHost (the operation thread)
  int MessageBox(const char* caption, const char* text, UINT type) override;
  int ChooseFile(win::OPENFILENAMEA* request) override;
  bool QuerySinkInterface(int level) override;
  int PromptOverwriteFile(const WCHAR* name, const WCHAR* folder, uint32_t existingTimeLow, uint32_t existingTimeHigh,
                          uint32_t existingSizeLow, uint32_t existingSizeHigh, uint32_t newTimeLow,
                          uint32_t newTimeHigh, uint32_t newSizeLow, uint32_t newSizeHigh) override;
  const char* DevicePassword() override;
  const char* BackupPassword() override;
  void ClearBackupPassword() override;
  bool IsAbortRequested() override { return abortRequested.load(); }
  bool ReportProgress(std::unique_ptr<LoaderProgress> progress) override { return OnProgress(std::move(progress)); }
  // The sink's interface of that level, or null.
  void* SinkInterface(int level);
  bool EnableCancelOnSink(bool enable);
  // Asks the front end's level-3 interface for the backup password (type
  // 1); the answer comes through SetPassword. False without that interface
  // or when the operation was cancelled meanwhile.
  bool RequestBackupPassword();
  // The front end's message box with string-table caption and text ids
  // (0 without a sink).
  int AskUser(int captionId, const std::string& text, UINT style);

  // --- DeviceProgrammerSink (programmer threads) ---

  bool OnProgress(std::unique_ptr<LoaderProgress> progress) override;
  // The password handshake: blocks until the front end answers.
  const char* OnPasswordRequired(PasswordRequest request) override;

  // --- IDesktopChannelConnectionNotify (channel threads) ---

  void on_disconnected(desktop_device_connection::IDevice* device) override;
  void on_data(desktop_device_connection::IDevice* device) override;
  // The stored password once per connection; a later request asks the
  // front end.
  bool password_required(desktop_device_connection::IDevice* device, int32_t triesLeft, int32_t maximumAttempts,
                         WCHAR* buffer) override;
  // A new connection may use the stored password again.
  void ResetDesktopPasswordMark() { desktopPasswordUsed = false; }

  // --- Connection switching, radios and package operations ---

  // Moves the device to connection state 0-4 (1 normal mode, 2 Java VM, 3
  // bootrom, 4 radio modem): 0 switched or already there, 2 the serial link
  // was refused, 3 cancelled, 8 failed, 9 the USB device is gone (forced-load
  // server), or the programmer's own result for states 3 and 4. A forced old
  // state of -1 takes the current one; a progress id of 0 means 6216.
  int SwitchConnectState(int newState, int timeoutMs, int forcedOldState = -1, int progressId = 0);
  // Ends the current connection and forgets what was read from the device.
  bool DisconnectDevice();
  // The device's mass storage is present without a drive.
  bool IsDeviceInMtpMode(uint32_t pin);
  // Opens the channel to the invoking desktop program once.
  bool OpenDesktopIpc();
  InterProcessCommunication* GetDesktopIpc() const { return desktopIpc.get(); }
  // 0 started, 2 thread not created, 3 busy.
  int SecurityWipe();
  bool DeviceSupportsMailProvisioning();
  // What the device's service read learned for mail provisioning.
  void SetMailProvisioningPossible(bool possible) { mailProvisioningPossible = possible; }
  void SetEnterpriseServiceUids(const std::vector<std::string>& uids) {
    tamberServiceUids = std::set<std::string>(uids.begin(), uids.end());
  }

  // IExternalDataChannelEnabler: 0 done, 2 the Java VM refused, 5 no Java
  // programmer or not the engine's device, 9 no Java VM connection.
  int EnableRadio(uint32_t pin, bool on, uint32_t* radioState) override;
  ExternalDataReception& GetExternalDataReception() { return externalDataReception; }

  // 0 started, 2 thread not created, 3 busy; no connection is needed.
  int CachePackages(const DeviceConfig& config);
  // 0, or 7 when no device package configuration was found.
  int doCachePackages(const DeviceConfig& config);
  // 0 started, 2 thread not created, 3 busy.
  int LoadPackages();
  // 0, or 6 when cancelled.
  int doLoadPackages();
  // The package sources' progress callback; `engine` is the Loader. False
  // stops the download.
  static bool OnPackageDownloadProgress(uint64_t done, uint64_t total, const char* fileName, int32_t value1,
                                        int32_t value2, void* engine);
  // The problem's text, worded from its kind when it has none; the text is
  // stored in the problem.
  std::string GetStepErrorStringId(LoadProblem& problem);
  // The over-the-air application list a backup took from an old device.
  void SetOtaListPath(const std::string& path) { otaListPath = path; }
  bool IsLoadStarted() const { return loadStarted; }
  void SetLoadStarted(bool started) { loadStarted = started; }

  // 0, or 17 when the device monitor cannot be made or started.
  int StartDeviceMonitor();
  // The connect operation's worker: 0 connected, 5 nothing reached the
  // device, 6 cancelled, 8 no programmer serves the family, 15 the device
  // erased itself after the last password attempt.
  int doConnect();

  // --- Mail-server connector and session ---

  // Connector kinds.
  static constexpr int kMailConnectorNone = 0;
  static constexpr int kMailConnectorMapi = 1;
  static constexpr int kMailConnectorNotes = 3;

  // A connector library lies in the connector folder.
  bool PostwickComponentsAvailable();
  // The library of that kind (3 Notes, else MAPI) lies in the connector
  // folder.
  bool IsMailConnectorPresent(int kind);
  // Loads the connector of that kind (0 unloads): 0 success, 1 no
  // connector created, 4 library not loaded, 6 interface not supported.
  int SetMailConnectorKind(int kind);
  PostwickConnector* GetMailConnector() const { return mailConnector; }
  // 0, 1 thread initialisation failed, 2 no connector or log-on failed,
  // 11 the log-on needs the user. `threadId` 0 records the caller's.
  int LogonMailSession(const char* profile, uint32_t threadId);
  void LogoffMailSession();
  // Runs LogonMailSession on a worker thread (operation 4); `event` is set
  // and `*result` stored when it is done. False when it did not start.
  bool LogonMailSessionAsync(const char* profile, SyncEvent* event, int* result);
  // 0, or an error 1 to 10 (GetMailErrorText).
  int GetPostwickProperties();
  // 0 no connector library, 1 MAPI, 3 Notes.
  int getDefaultPostwickType();
  // True when mail-server provisioning with the default profile was
  // enabled (the session is then kept).
  bool initializeDefaultPostwickSession();
  // The text of a connector error, wrapped at 75 characters a line.
  qor::QORString GetMailErrorText(int error);
  // The mail server's device type of a device network type.
  static int MapDeviceNetworkType(int networkType);
  const std::string& GetMailServiceUID() const { return mailServiceUid; }
  uint32_t GetMailServerPin() const { return mailServerPin; }
  bool IsServiceBookInjectionAllowed() const { return serviceBookInjectionAllowed; }
  bool IsMailProvisioningEnabled() const { return mailProvisioningEnabled; }
  bool IsMailDefaultProfile() const { return mailDefaultProfile; }
  // The thread the session belongs to; 0 when none is logged on.
  uint32_t GetMailSessionThread() const { return mailSessionThread.load(); }
  // The mailbox's mail service UID as its properties gave it.
  void SetMailServiceUID(std::string uid) { mailServiceUid = std::move(uid); }

  // --- Service books and IT policy ---

  // The provisioning data of the front end or the RPC client: the mail
  // server's device PIN and the hex texts (null: empty), each the device
  // PIN (32 bits, little-endian) and then the packet bytes.
  void SetProvisionOptions(uint32_t mailServerDevicePin, const char* policyText, const char* serviceBookText);
  bool IsProvisionRequested();
  bool IsPolicyRestoreRequested();
  // The restoral steps after a load: 0 or 4207, recorded in `result`.
  int PerformServicesRestoral(OperationResult& result);
  int PerformPolicyRestoral(OperationResult& result);
  // The mailbox's packets, on a thread that logged on to the connector:
  // 0, or 1 no connector or thread, 2 log-on failed, 3 no configuration or
  // device, 7 injection disabled, 9 PIN mismatch, 10 any other failure.
  int ConstructServiceBookPacket(uint32_t pin, uint32_t coreAppVersion, const DataBuffer* capabilities,
                                 CBufferDynamic* packet, PostwickConnector* connector);
  int ConstructPolicyPacket(uint32_t pin, CBufferDynamic* packet, PostwickConnector* connector);
  // A new pending key of that kind in the mailbox (saved when `save`).
  bool generateEncryptKey(PostwickConnector* connector, PostwickConfiguration* configuration, int encryptionKind,
                          uint32_t keyLength, bool save);
  // Makes a pending key the mailbox's current one: 0 or 1, 2, 3, 10.
  int promotePendingMailConfig();
  // Takes the device password from the invoking desktop program over the
  // secure channel (only with "/desktopCommV2").
  void OpenDesktopSecureChannel();
  // The constructions on a thread of their own, waited for up to the
  // environment's limit (then 10).
  int BuildServiceBookPacketOnThread(const DataBuffer& capabilities, std::vector<uint8_t>* bytes);
  int BuildPolicyPacketOnThread(std::vector<uint8_t>* bytes);
  bool IsNewKeyPending() const { return newKeyPending; }
  bool HasServiceBookText() const { return !serviceBook.empty(); }
  bool HasPolicyText() const { return !policy.empty(); }
  // --- Read configuration, load steps and write configuration ---

  // 0 started, 2 thread not started, 3 busy, 5 not connected.
  int ReadConfiguration();
  // The read-configuration worker: 0, 5 the bootrom was not reachable, 6
  // cancelled, 7 no device package configuration fits.
  int doReadConfig();
  bool IsRadioConfigurationRead() const { return radioConfigurationRead; }
  // "/wipefs": a write of the configuration wipes the file system instead.
  bool IsWipeOnly() const { return wipeOnly; }

  // Copies `config` and starts the write; `result` (may be null) receives
  // the operation's outcome and must outlive it. 0 started, 2 thread not
  // started, 3 busy.
  int WriteConfiguration(const DeviceConfig& config, OperationResult* result);
  // Fills `tasks` with the plan of a write of `config` and sets the plan
  // flags the write follows; 0.
  int GetWriteConfigurationTasks(DeviceConfig& config, LoaderTaskList& tasks);
  // The tasks of the other operations; 0.
  int GetOperationTasks(int operation, LoaderTaskList& tasks);
  // 7 when a programmer found a problem with loading `config`, else 0.
  int ValidateNewConfiguration(DeviceConfig& config, std::vector<LoadProblem>& problems);
  // The application sectors the load of the last validated configuration
  // needs, as the bootrom programmer counted them (0 when none did).
  int GetRequiredAppSectors() const { return requiredAppSectors; }
  // The key of the "Restored" marker below HKEY_CURRENT_USER.
  std::string GetSynchronizeKeyPath() const { return registryRoot + "\\Synchronize"; }
  // The write-configuration worker.
  int doWriteConfig(OperationResult& result);
  // Backup, provisioning and retry choices of the front ends.
  void SetBackupChoice(bool on) { backupChoice = on; }
  void SetBackupOtaApplicationsChoice(bool on) { backupOtaApplications = on; }
  void SetRadioLoadChoice(bool on) { radioLoadChoice = on; }
  // The data backup before a load and the restoral after it apply.
  bool DataBackupApplies() const;
  const DeviceConfig& GetNewDeviceConfig() const { return newDeviceConfig; }
  const std::string& GetWarningsText() const { return warningsText; }
  uint32_t GetRestoredValue() const { return restoredValue; }
  struct LoadPlan {
    bool bootrom = true, javaVm = true, radio = false, retrieval = false;
  };
  const LoadPlan& GetLoadPlan() const { return plan; }

  // The load steps; each returns the code it recorded in `result`, 0 on
  // success.
  int PerformBootromOperations(OperationResult& result, bool* loaded, bool* wiped);
  int PerformVandrelOperations(OperationResult& result, bool* loaded);
  int PerformJVMOperations(OperationResult& result, bool wiped, uint32_t waitMs, bool* loaded);
  int PerformPostLoadConnection(OperationResult& result, uint32_t waitMs, const std::string& backupFile);

  // --- What the front ends read and choose besides ---

  LoaderPackageDatabase* GetPackageDatabase() const { return packageDB.get(); }
  const LoaderEnvironment& GetEnvironment() const { return environment; }
  // The front end the engine reports to, or null.
  LoaderSink* GetSink();
  const std::string& GetHistoryDirectory() const { return historyDirectory; }
  const std::string& GetRegistryRoot() const { return registryRoot; }
  int GetInvoker() const { return invoker; }
  int GetBackupMode() const { return backupMode; }
  bool GetBackupChoice() const { return backupChoice; }
  bool GetBackupOtaApplicationsChoice() const { return backupOtaApplications; }
  bool GetRadioLoadChoice() const { return radioLoadChoice; }
  bool IsFullBackup() const { return fullBackup; }
  bool IsBackupWithPassword() const { return backupWithPassword; }
  // The device's data can be backed up: backup not disabled, no damaged
  // applications (area reason 0x04) and database access offered.
  bool IsBackupPossible() const;
  // Possible, and the load erases application data.
  bool CanOfferBackup() const { return IsBackupPossible() && HasAppDataEraseReason(255); }
  // A front end may provision the device from the user's mail server: a
  // connector library is present, the run is a wizard's (invocation modes
  // 0 and 2 to 6), provisioning is allowed, the mail-provisioning switch or
  // the device's service books are on, and the connection's PIN is 0 or
  // valid.
  bool CanProvisionFromMailConnector();
  // Possible, and worth offering: the load erases application data or the
  // run is a device switch (mode 6).
  bool ShouldOfferProvisioning();
  // The user's choice to provision from the mail server during the write.
  void SetMailProvisioningEnabled(bool on) { mailProvisioningEnabled = on; }
  // Service books, and the IT policy, are to be written.
  // Provisioning data given by a front end.
  void SetProvisionOptions(uint32_t pin, const std::string& itPolicy, const std::string& serviceBooks) {
    SetProvisionOptions(pin, itPolicy.c_str(), serviceBooks.c_str());
  }
  uint32_t GetProvisionPin() const { return mailServerPin; }
  const std::string& GetProvisionPolicy() const { return policy; }
  const std::string& GetProvisionServiceBook() const { return serviceBook; }
  void SetProvisioningSwitches(bool allowed, bool mail) {
    provision = allowed;
    mailProvisioningSwitch = mail;
  }
  bool IsProvisioningAllowed() const { return provision; }
  bool IsMailProvisioningSwitchOn() const { return mailProvisioningSwitch; }
  // The user's choice to list the device's own applications as well.
  void SetListDeviceApplications(bool on) { listDeviceApplications = on; }
  bool GetListDeviceApplications() const { return listDeviceApplications; }
  // The connected device counts as eligible for the software upgrade.
  void MarkUpgradeEligible() { deviceConfig.SetServicesPresent(true); }
  // The device configuration as a front end's package database works on
  // it (between operations only).
  DeviceConfig& GetDeviceConfigForPackages() { return deviceConfig; }

 protected:
  // Runs `worker` as operation `operation` on the one operation thread:
  // 0 started, 2 not started, 3 the previous operation still runs.
  // `failureText` is logged when the worker throws.
  int Launch(LoaderOperation operation, int (Loader::*worker)(), const char* failureText);
  // The same for a worker that carries its own parameter.
  int Launch(LoaderOperation operation, std::function<int()> worker, const char* failureText);

  // Calls `call` with the sink under the shared sink lock; false without a
  // sink.
  template <class Call>
  bool WithSink(Call&& call);

  LoaderEnvironment environment;
  LoaderClock& clock;

  // Options of the run.
  std::string registryRoot;
  std::string loaderKey;
  std::string historyDirectory;
  std::string logDirectory;
  std::string deviceConfigurationText;
  std::string serviceBook, policy;
  std::string secondaryLogFile;
  std::string backupFilePath;
  bool waitForRestart = false;
  bool skipLoad = false;
  bool wipeOnly = false;
  bool portCheck = false;
  std::string desktopComm, desktopCommV2;
  std::string msPin;
  bool provision = false;
  bool autoKeyGen = false;
  int language = 0;
  int backupMode = 0;
  bool defaultUsb = false;
  bool noBackupFile = false;
  int invoker = 0;
  int invocationMode = 0;

  // The front end.
  LoaderSink* sink = nullptr;
  std::shared_mutex sinkLock;

  // Programmers.
  DeviceProgrammer* intelProgrammer = nullptr;
  DeviceProgrammer* armProgrammer = nullptr;
  DeviceProgrammer* builtInProgrammer = nullptr;
  DeviceProgrammer* activeProgrammer = nullptr;
  JavaVmProgrammer* javaProgrammer = nullptr;
  DeviceProgrammer* vandrelProgrammer = nullptr;
  desktop_device_connection::IDesktopChannelConnection* deviceConnection = nullptr;
  desktop_device_connection::IDeviceMonitor* deviceMonitor = nullptr;
  std::unique_ptr<LoaderPackageDatabase> packageDB;
  std::unique_ptr<InterProcessCommunication> desktopIpc;

  // The device.
  ConnectParams connectParams;
  DeviceConfig deviceConfig, newDeviceConfig;
  int deviceFamily = 0;
  int connectionKind = kNotConnected;
  uint32_t hardwareId = 0, vendorId = 0;
  bool vendorIdKnown = false;
  bool jvmEnabled = true;
  bool forceJvmConnect = false;
  int jvmConnectTimeout = 120;
  int reserve4KBlocks = -1, reserve1KBlocks = -1;
  bool softwareUpdateChecking = false;
  bool loadStarted = false;
  std::string errorText, warningsText;
  std::u16string installedLoaderVersion = u"0.0.0";

  // The operation.
  std::atomic<LoaderOperation> currentOperation{lop_none};
  std::atomic<bool> abortRequested{false};
  std::atomic<int> currentTask{0};
  std::thread operationThread;
  bool operationRunning = false;  // operationThread holds a thread not yet joined
  SyncEvent operationFinished;    // set by the worker as its last step
  std::mutex launchLock;

  // The password handshake.
  SyncEvent responseEvent;
  std::mutex passwordLock;
  std::string devicePassword;  // guarded by passwordLock
  std::string answeredPassword;  // the text the last answer points at
  int passwordTriesLeft = 0, passwordMaxAttempts = 0;
  std::atomic<bool> passwordExhausted{false};
  std::atomic<bool> desktopPasswordUsed{false};

  // Erase reasons and device flags.
  uint32_t appAreaEraseReasons = 0, appDataEraseReasons = 0;
  bool servicedByGathra = false, servicedByTamber = false, activeDwAccount = false;
  bool deviceActivated = false, activationRestorable = false;
  int wevonPolicy = -1;
  bool serviceReadDone = false;
  std::u16string deviceKeyText;

  // Mail-server connector and session.
  void* mailConnectorLibrary = nullptr;  // the library handle
  PostwickConnector* mailConnector = nullptr;
  std::atomic<uint32_t> mailSessionThread{0};  // 0: no session logged on
  std::string mailServiceUid;
  uint32_t mailServerPin = 0;
  bool serviceBookInjectionAllowed = true;
  bool mailProvisioningEnabled = false;
  bool mailDefaultProfile = false;
  // Service books and IT policy.
  bool newKeyPending = false;
  std::unique_ptr<CSharedMemory> policyStatusMemory;
  std::mutex mailThreadsLock;
  std::vector<std::thread> mailThreads;  // connector threads a caller stopped waiting for
  // Connection switching, radios and package operations.
  ExternalDataReception externalDataReception;
  std::string otaListPath;
  DownloadProgressEstimate downloadProgress;
  std::mutex downloadProgressLock;
  // Data backup, data restoral and service read.
  friend class LoaderServiceConfigReader;
  friend class LoaderDataBackupSteps;
  managed_object_ptr<IDeviceDatabases> heldBackup;
  std::string backupPassword;      // guarded by passwordLock
  std::string hostPasswordCopy;    // what DevicePassword last answered
  bool fullBackup = false, backupWithPassword = false;
  std::set<std::string> tamberServiceUids;
  bool mailProvisioningPossible = true, webServiceAllowed = false;

  // The device manager's serial link as the connection found it.
  uint32_t savedSerialPort = 0;
  int32_t savedSerialRate = 0;
  bool savedSerialFlag = false;
  bool serialLinkChanged = false;

  // Read configuration, load steps and write configuration.
  bool radioConfigurationRead = false;
  bool backupChoice = false;
  bool backupOtaApplications = true;
  bool radioLoadChoice = false;
  LoadPlan plan;
  std::vector<DeviceModule*> moduleLoadList;
  uint32_t restoredValue = 0;
  int requiredAppSectors = 0;
  OperationResult* writeResult = nullptr;
  OperationResult ownWriteResult;

  // Front-end choices.
  bool mailProvisioningSwitch = false;
  bool listDeviceApplications = false;

 private:
  void WorkerThread(const std::function<int()>& worker, const char* failureText);
  bool WaitForOperationLocked(uint32_t milliseconds);
  // The operation thread has not reached its end yet.
  bool OperationThreadWorking();
  // A copy taken under the password lock.
  ConnectParams CopyConnectParams();
  // The connection record's PIN, read under the same lock.
  uint32_t ConnectionPin();
  void ReadEngineSettings();
  void CheckSerialLink();
  void RestoreSerialLink();
  // Tries one bootrom programmer (task, names in the log); true when
  // connected.
  bool TryBootrom(DeviceProgrammer* programmer, int taskId, const char* name, bool readVendorId);
  // The checks between the programmers: 6 cancelled, 15 exhausted, else 0.
  int InterruptionResult() const;
  // Mail-server connector: the folder its libraries are loaded from, and
  // the work of one connector library.
  std::string MailConnectorFolder() const;
  std::string MailConnectorPath(int kind) const;
  void UnloadMailConnector();
  void PutNotesFolderOnPath();
  int ReadPostwickProperties();
  // Service books and IT policy.
  // Runs `body` on a connector thread with a packet of its own; the packet's
  // bytes go to `bytes` when the thread ended in time.
  int RunOnMailThread(const std::function<int(CBufferDynamic&)>& body, std::vector<uint8_t>* bytes);
  void JoinMailThreads();
  bool RequestDesktopServiceBook(const DataBuffer& capabilities, uint16_t coreAppVersion);
  // Sends on the protocol (the send's result in `sent`) and reads to the
  // status packet: true with the status when one came.
  bool SendProvisioningPacket(const char* protocol, const std::vector<uint8_t>& bytes, int32_t* sent,
                              uint16_t* status);
  void PublishPolicyStatus(uint16_t status);

  // Read configuration, load steps and write configuration.
  int RunWriteConfiguration();
  void MarkRestored();
  int WipeOnly();
  // Asks retry or cancel; true for retry. `what` names the attempt in the
  // log.
  bool AskRetry(const char* what, int captionId, const std::string& text, unsigned style);
  int doBootromOperations(OperationResult& result, bool* prompt, std::string* message, bool* loaded, bool* wiped);
  int doJVMOperations(OperationResult& result, bool* prompt, std::string* message, bool wiped, uint32_t waitMs,
                      bool* loaded);
  bool EraseDataPlanned() const { return HasAppDataEraseReason(255); }
  bool EraseAreaPlanned() const { return HasAppAreaEraseReason(255); }
  void SaveConfigurations();
  // The module downloader's reports, as progress texts.
  void OnModuleDownloadProgress(const std::string& text, int32_t done, int32_t total);
  // Connection switching and the package workers.
  int SwitchToNormalMode(int timeoutMs, int oldState, int progressId);
  int SwitchToJavaVm(int oldState);
  int SwitchToRadio(int oldState);
  // Learns the missing PIN or GUID of a USB device; false when not found
  // in time.
  bool AcquireDeviceIdentity(int newState, int timeoutMs);
  // Enables (or disables) the device manager's link of the serial port;
  // 0 on success.
  int32_t ConfigureSerialLink(bool enable);
  // The restart wait after a load; the channel is already given back.
  void WaitForDeviceRestart(int& steps, int& step, int progressId);
  int doSecurityWipe();
  bool ReportDownloadProgress(uint64_t done, uint64_t total, const char* fileName, int32_t value1, int32_t value2);
};

template <class Call>
bool Loader::WithSink(Call&& call) {
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  if (!sink) return false;
  call(*sink);
  return true;
}
