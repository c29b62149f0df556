#pragma once
// The front end of the engine in RPC server mode. StartServer connects an
// RPC engine to the client's channel and blocks until the client says
// "exit" or its process ends. Meanwhile every call runs on the RPC
// engine's request-handler thread ("cancel" at once on its dispatcher
// thread) and drives the engine; the engine's sink calls become calls back
// to the client. The handlers are public and work without the RPC engine
// too: a client in the same process derives from this class and calls
// them, overriding CallClient and QueryClientInterface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/engine/LoaderSink.h"
#include "loader/engine/OperationResult.h"
#include "programmers/ConnectParams.h"
#include "programmers/LoaderProgress.h"
#include "rpc/core/engine/RpcCallHandler.h"
#include "rpc/core/engine/RpcEngine.h"
#include "rpc/server/DeviceInUseEvents.h"
#include "rpc/server/MainThreadCalls.h"
#include "rpc/server/OperationWaiters.h"
#include "rpc/server/webservice/BundleDatabase.h"
#include "rpc/server/webservice/RpcWebClient.h"
#include "tarnwick/LoaderRpcIds.h"

class DeviceConfig;
class Loader;
class LoaderFrontEnds;

namespace packagedb {
class PackageDB;
class Package;
}  // namespace packagedb
class PackageItem;

// The dialogs of the version check: the front ends' seam, and the step
// that readies the window layer on the serving thread before one shows
// (false: no display, the dialog counts as ended without a
// configuration).
struct RpcServerDialogs {
  LoaderFrontEnds* frontEnds = nullptr;
  std::function<bool()> prepare;
};

class LoaderRpcServer : public LoaderSink5, public CTRPC::RpcCallHandler {
 public:
  using RpcParams = CTRPC::RpcParams;
  using RpcResults = CTRPC::RpcResults;

  LoaderRpcServer(Loader& engine, int clientProcessId, int languageId, std::string applicationFolder,
                  std::string cacheFolder, std::string registryRoot, std::string historyFolder);
  ~LoaderRpcServer() override;
  LoaderRpcServer(const LoaderRpcServer&) = delete;
  LoaderRpcServer& operator=(const LoaderRpcServer&) = delete;

  void SetDialogs(RpcServerDialogs dialogs) { dialogs_ = std::move(dialogs); }
  // The web-service client made for each call and the temporary package
  // databases of the bundle list (defaults: a real WevonClient and a real
  // PackageDB).
  void SetWebClientFactory(RpcWebClientFactory factory) { webClients_ = std::move(factory); }
  void SetBundleDatabaseFactory(BundleDatabaseFactory factory) { bundleDatabases_ = std::move(factory); }

  // Serves until "exit" or the client's death; the engine's final result.
  int StartServer(const char* connectString);
  // The RPC engine is connected and serving.
  bool IsServing() const { return rpc_.IsStarted(); }

  // --- CTRPC::RpcCallHandler ---
  bool Peek(const std::u16string& method, const RpcParams& params, RpcResults& results) override;
  bool Invoke(const std::u16string& method, const RpcParams& params, RpcResults& results) override;
  // "exit" ends the serving wait only once its answer went out.
  void Answered(const std::u16string& method) override;

  // --- Handlers ---
  bool Exit(const RpcParams& params, RpcResults& results);
  bool Cancel(const RpcParams& params, RpcResults& results);
  bool ConnectDevice(const RpcParams& params, RpcResults& results);
  bool DisconnectDevice(const RpcParams& params, RpcResults& results);
  bool GetUpdateSummary(const RpcParams& params, RpcResults& results);
  bool GetAppDetails(const RpcParams& params, RpcResults& results);
  bool AddAppSources(const RpcParams& params, RpcResults& results);
  bool SelectApps(const RpcParams& params, RpcResults& results);
  bool DeleteApps(const RpcParams& params, RpcResults& results);
  bool ValidateUpdate(const RpcParams& params, RpcResults& results);
  bool SetUpdateOptions(const RpcParams& params, RpcResults& results);
  bool UpdateDevice(const RpcParams& params, RpcResults& results);
  bool VersionCheck(const RpcParams& params, RpcResults& results);
  bool SaveDevice(const RpcParams& params, RpcResults& results);
  bool GetErrorDescription(const RpcParams& params, RpcResults& results);
  bool CheckSorvaneUpgrade(const RpcParams& params, RpcResults& results);
  bool GetSubscriptionInfo(const RpcParams& params, RpcResults& results);
  bool SetSubscriptionInfo(const RpcParams& params, RpcResults& results);
  bool GetBundleSummary(const RpcParams& params, RpcResults& results);
  bool SetPreferredBundle(const RpcParams& params, RpcResults& results);

  // The connected device's configuration, read once per connection; a
  // loader result.
  int ReadDeviceConfig();
  // This process's own mark first, then another process's.
  bool IsDeviceInUse(uint32_t pin, const char16_t* guid);
  // The configuration the device will hold, built from the engine's device
  // configuration and package database: 0 ready, 7 unworkable or invalid,
  // 19 nothing to load.
  int SetupDeviceConfig(DeviceConfig& newConfig);
  // The stored partition choice into the new configuration; false when it
  // leaves the file system unworkable (the choice is then not applied).
  bool ApplyPartitionChoice(DeviceConfig& newConfig);

  // --- LoaderSink5: the engine's calls, turned into calls to the client ---
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override;
  void OperationComplete(LoaderOperation operation, int result) override;
  void PasswordRequired(int maximumAttempts, int triesLeft) override;
  bool EnableCancel(bool enable) override;
  int MessageBox(const char* caption, const char* text, unsigned type) override;
  int ChooseFile(win::OPENFILENAMEA* choice) override;
  bool GetProvisionOptions(uint32_t pin, uint32_t coreAppVersion, const uint8_t* capabilities,
                           uint32_t capabilitiesLength, bool autoKeyGen, LoaderProvisionOptions* options) override;
  bool PromotePendingKey(int deviceType, uint32_t pin) override;
  bool SetProvisionStatus(uint32_t itPolicyStatus) override;
  // The sink levels the client offers (0-4), asked of it each time.
  bool QuerySinkInterface(int level, void** answer) override;
  int PromptOverwriteFile(const char* fileName, const char* folder, uint32_t oldTimeLow, uint32_t oldTimeHigh,
                          uint32_t oldSizeLow, uint32_t oldSizeHigh, uint32_t newTimeLow, uint32_t newTimeHigh,
                          uint32_t newSizeLow, uint32_t newSizeHigh) override;
  void PasswordRequiredByType(int passwordType) override;
  void DevicePasswordRequiredEx(uint32_t pin, int connectionType, int maximumAttempts, int triesLeft) override;
  void HandleLoaderEvent(int eventCode) override;

  // The server's own task list and progress records.
  bool UpdateTasks(int operation, const LoaderTaskList& tasks);
  void PostTaskProgress(int operation, int taskType, int stringId, bool end);
  void PostTaskStep(int operation, int taskType, int stringId, int current, int total);
  void PostTaskState(int operation, int taskType, bool started);

  // --- State a client switch or a test looks at ---
  struct SavedDevice {
    uint32_t pin = 0;  // 0: none saved
    uint32_t hardwareId = 0, vendorId = 0;
    std::string platformVersion, applicationsVersion;
    bool eligible = false;
  };
  const SavedDevice& GetSavedDevice() const { return savedDevice_; }
  const std::vector<std::string>& GetSavedApplicationNames() const { return savedApplicationNames_; }
  bool IsConfigurationRead() const { return configurationRead_; }
  bool HoldsDeviceMark(uint32_t pin, const char16_t* guid) const { return inUse_.Holds(pin, guid); }
  OperationWaiters& Waiters() { return waiters_; }
  int GetPendingSubscriptionKind() const { return pendingSubscriptionKind_; }
  const std::u16string& GetPendingSubscriptionEmail() const { return pendingSubscriptionEmail_; }
  bool IsWebServiceRefused() const { return webServiceRefused_; }
  bool IsReloadNeeded() const { return reloadNeeded_; }
  int GetPartitionAppSectors() const { return partitionAppSectors_; }

 protected:
  // One call to the client: false when it was not delivered (status 0).
  virtual bool CallClient(const char16_t* method, int32_t* status, const RpcParams& params, RpcResults* results);
  virtual bool QueryClientInterface(const GUID& id);

  // The summary choices of the last "get_update_summary".
  struct SummaryChoices {
    bool updateOnly = false, excludeVirtual = false, localOnly = false, includeWevon = false;
  };

  // The client's provisioning answer into `answer`; false when it gave
  // none (the PIN then reads 0, the texts stay).
  bool AskProvisionOptions(uint32_t pin, uint32_t coreAppVersion, const uint8_t* capabilities,
                           uint32_t capabilitiesLength, bool autoKeyGen, LoaderProvisionOptions* answer);
  // Waits for an engine operation started by `start`; `started` is the
  // start code that means it runs. The start code or the waiter's result.
  int RunOperation(int operation, int preset, int started, const std::function<int()>& start);
  // Waits until the engine's operation thread has ended.
  void AwaitOperationThread();
  int LoadPackageDB(bool deselectAll, bool sourcesOnly, bool webService);
  int ResolveItemAction(packagedb::PackageDB& database, PackageItem* item);
  // The summary with the stored choices, as "select_apps" and the others
  // repeat it.
  bool RunStoredSummary(RpcResults& results);
  // The engine's real package database, or null (logged).
  packagedb::PackageDB* EngineDatabase();
  // A dialog on the serving thread; `noDisplay` when it cannot show.
  int RunDialog(const char* what, const std::function<int()>& dialog, int noDisplay);
  int RunVersionCheck(uintptr_t parentWindow, const ConnectParams& connection, int declines,
                      const std::string& message, bool includeWevon, bool includeWevonForQor, bool eligibleUser);
  void ClearPerDeviceState();
  // A web-service client initialised for the device; `code` gets the
  // initialisation's result (the client is still handed out).
  std::unique_ptr<RpcWebClient> OpenWebClient(uint32_t hardwareId, uint32_t pin, uint32_t vendorId, int32_t* code);
  // What an update did, for its report to the web service.
  struct UpdateOutcome {
    int result = 0;
    uint32_t hardwareId = 0, vendorId = 0, pin = 0;
    std::string oldPlatform, oldApplications, newPlatform, newApplications;
    const OperationResult* write = nullptr;
    std::vector<std::string> capturedLines;  // the error lines the write logged
  };
  // The pending or follow-up subscription and the upgrade-status report;
  // nothing changes the outcome.
  void ReportUpdate(const UpdateOutcome& outcome, bool* subscriptionFailed);
  // Offers to erase the old device of a switch; a failed erase adds its
  // text to `resultText`.
  void EraseOldDevice(RpcResults& results, std::string* resultText);

  Loader& engine_;
  int clientProcessId_;
  int languageId_;
  std::string applicationFolder_, cacheFolder_, registryRoot_, historyFolder_;
  CTRPC::RpcEngine rpc_;
  OperationWaiters waiters_;
  std::atomic<bool> configurationRead_{false};
  SummaryChoices summary_;
  bool reloadNeeded_ = false;
  int partitionAppSectors_ = 0;
  SavedDevice savedDevice_;
  std::vector<std::string> savedApplicationNames_;
  int pendingSubscriptionKind_ = 0;
  std::u16string pendingSubscriptionEmail_;
  bool webServiceRefused_ = false;
  DeviceInUseEvents inUse_;
  MainThreadCalls mainThread_;
  // Set on the request-handler thread while Invoke runs "exit".
  bool exitByCall_ = false;
  RpcServerDialogs dialogs_;
  RpcWebClientFactory webClients_ = MakeWevonRpcWebClient;
  BundleDatabaseFactory bundleDatabases_ = MakePackageBundleDatabase;
};
