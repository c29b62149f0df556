#pragma once
// The programmer that talks to the Java VM of a running device over the
// Morrowkit link: it learns the device's identity, reads its Java modules
// and module groups, plans, checks and writes module loads, and runs the
// console diagnostics. It is a class of its own (no DeviceProgrammer): the
// process holds one instance, and the engine calls it directly. Connect and
// Disconnect run on the programmer's worker thread, each console operation
// on a thread of its own; every other call runs on the caller's thread.
// Callers never overlap operations (the link is process-wide).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads/SyncEvent.h"
#include "programmers/ConnectParams.h"
#include "programmers/DeviceProgrammerSink.h"
#include "programmers/LoadProblem.h"
#include "programmers/LoaderProgress.h"
#include "programmers/modules/ModuleVersion.h"
#include "programmers/morrowkit/MorrowkitTypes.h"

class DeviceConfig;
class DeviceModule;
class JavaModule;
class MorrowkitModuleGroup;
class PackageDB;
template <class Programmer>
class ProgrammerInstance;

// One console operation, handed to its thread and owned by the calling
// operation, which waits for the thread.
struct JavaConsoleOperation {
  static constexpr int kEventLog = 0;
  static constexpr int kScreenshot = 1;
  static constexpr int kListModules = 2;
  static constexpr int kDeviceInfo = 3;
  static constexpr int kSwitchWafs = 4;
  static constexpr int kResetToFactory = 5;
  static constexpr int kDebugMode = 6;

  std::string fileName;
  ConnectParams connectParams;
  std::string screenName;
  bool flag = false;
  int operation = 0;
  int result = 0;
};

// Whether the configuration holds a module the device received over the
// air: a Java module on the device, without a path, with a device handle.
bool hasAnonymousJavaModule(const DeviceConfig& config);

class JavaProgrammer {
 public:
  using ModuleList = std::vector<DeviceModule*>;  // not owned
  using NameSet = std::set<std::string>;          // exact names

  // Makes the instance on the first call and starts its worker. `error`
  // (may be null) gets 0, or -1 when no instance could be made (null is
  // returned then).
  static JavaProgrammer* GetInstance(int* error = nullptr);
  // Destroys the instance, if any.
  static void ReleaseInstance();

  JavaProgrammer(const JavaProgrammer&) = delete;
  JavaProgrammer& operator=(const JavaProgrammer&) = delete;

  // --- Core and connection ---

  // Blocks until the worker connected or failed; the time-out is not used.
  // 0, the link's result, or 1 when the request names no usable port.
  int Connect(ConnectParams params, int timeoutSeconds);
  // Always 0.
  int Disconnect();
  int GetHardwareID(uint32_t* hardwareId);
  // 23 (and 0) when the Java VM gives no vendor id.
  int GetVendorID(uint32_t* vendorId);
  int GetVandrelVersion(uint32_t* version);
  // The metrics pointers are this programmer's buffers, or null when empty.
  int GetDeviceIdentity(ModuleVersion* osVersion, const uint8_t** bootromMetrics, uint32_t* bootromMetricsLength,
                        const uint8_t** osMetrics, uint32_t* osMetricsLength);
  bool IsRadioOn();
  // Off stores the radios that were active into `mask` first, so that the
  // same variable turns them on again.
  int SetRadioState(bool on, uint32_t* mask);
  // The first failing code, else 0.
  int WipeDevice(bool purgeData, bool deleteModules);

  // --- Configuration read ---

  int ReadConfiguration();
  int FillDeviceConfig(DeviceConfig& config);
  // Saves every over-the-air module of the configuration in this
  // programmer's own temporary folder and puts a module of the saved file in
  // its place.
  int DownloadOTAModules(DeviceConfig& config);

  // --- Load planning and validation ---

  int PlanLoad(DeviceConfig& target, bool applicationAreaErased, ModuleList& loadList, ModuleList& eraseList,
               ModuleList& keepList, PackageDB& packages);
  int ValidateLoad(DeviceConfig& target, std::vector<LoadProblem>& problems, bool applicationDataErased,
                   bool applicationAreaErased, PackageDB& packages);
  int BuildLoadLists(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                     LoaderTaskList& tasks, PackageDB& packages, ModuleList* modulesToLoad);

  // --- Configuration write ---

  int WriteConfiguration(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                         std::string& report, PackageDB& packages, bool* couldNotConnect, std::string* message);
  int EraseModules(const ModuleList& eraseList, NameSet& erased, std::string& report);
  int LoadModules(PackageDB& packages, const ModuleList& loadList, NameSet& skipped, std::string& report,
                  bool* couldNotConnect, std::string* message);
  int DeleteModuleGroups(DeviceConfig& target, PackageDB& packages, bool applicationAreaErased,
                         const NameSet& erased);
  int WriteModuleGroups(DeviceConfig& target, const NameSet& skipped);

  // --- Console diagnostics: each its own USB connection; true on success ---

  bool DumpEventLog(const ConnectParams& params, const char* fileName);
  bool SaveScreenshot(const ConnectParams& params, const char* screenName, const char* fileName);
  bool ListModules(const ConnectParams& params, const char* fileName);
  bool DumpDeviceInfo(const ConnectParams& params, const char* fileName);
  bool SwitchWAFs(const ConnectParams& params, bool on);
  bool ResetToFactory(const ConnectParams& params);
  bool SetDebugMode(const ConnectParams& params, bool on);

  // --- Read by the engine ---

  bool IsConnected() const { return connected; }
  bool HaveModulesChanged() const { return modulesChanged; }
  bool WasCancelled() const { return cancelled; }
  const MorrowkitDeviceInfo& GetDeviceInfo() const { return deviceInfo; }
  const std::vector<std::shared_ptr<JavaModule>>& GetModules() const { return modules; }
  // The folder of the over-the-air saves; empty until the first one.
  const std::string& GetOTAFolder() const { return otaFolder; }

  // Not owned; null sends no progress and asks no password.
  DeviceProgrammerSink* sink = nullptr;
  // Text of the last failed link operation, with its code suffix.
  std::string lastError;

 private:
  friend class ProgrammerInstance<JavaProgrammer>;

  JavaProgrammer();
  ~JavaProgrammer();
  // Starts the worker; 0 on success.
  int Initialize();

  // Connection (worker thread).
  void Worker();
  int DoConnect();
  const char* PasswordCallback(int maximumAttempts, int attemptsLeft);
  void WipePasswords();

  // Logs and keeps the text of a failed code; true for 0.
  bool CheckResult(int code);
  void ReportStep(int stringId, int current);
  // A step record with a sub-task "<text> \"<currentModuleName>.cod\"".
  bool ReportTransfer(int taskStringId, int subTaskStringId, uint32_t total, uint32_t done);
  bool LoadProgressCallback(uint32_t total, uint32_t done);
  bool SaveModuleProgressCallback(uint32_t total, uint32_t done);
  bool ScreenDumpProgressCallback(uint32_t total, uint32_t done);

  void DropGroups();
  // Makes the over-the-air folder on first use; 0 or a library code.
  int EnsureOTAFolder();
  void RemoveOTAFolder();

  // Console (operation thread).
  bool RunConsoleOperation(JavaConsoleOperation& operation);
  void ConsoleOperationThread(JavaConsoleOperation* operation);
  int ConsoleDumpEventLog(const std::string& fileName);
  int ConsoleSaveScreenshot(const std::string& screenName, const std::string& fileName);
  int ConsoleListModules(const std::string& fileName);
  int ConsoleDumpDeviceInfo(const std::string& fileName);
  int ConsoleSwitchWafs(bool on);
  int ConsoleResetToFactory();
  int ConsoleSetDebugMode(bool on);

  std::thread workerThread;
  SyncEvent operationDone, quitRequest, connectRequest, disconnectRequest;
  int lastResult = 0;
  std::string pendingPassword;
  std::string passwordAnswer;
  bool connected = false;
  std::vector<std::shared_ptr<JavaModule>> modules;
  std::vector<std::string> tempFiles;
  std::string otaFolder;
  std::string currentModuleName;
  int progressIndex = 0;
  int progressCount = 0;
  bool cancelled = false;
  bool modulesChanged = false;
  MorrowkitDeviceInfo deviceInfo{};
  ConnectParams request;
  static constexpr uint32_t kMetricsSize = 2048;
  uint8_t bootromMetrics[kMetricsSize] = {};
  uint32_t bootromMetricsLength = 0;
  uint8_t osMetrics[kMetricsSize] = {};
  uint32_t osMetricsLength = 0;
  std::vector<std::shared_ptr<MorrowkitModuleGroup>> groups;
  std::map<std::string, JavaModule*> moduleByName;
  std::map<std::string, MorrowkitModuleGroup*> groupByName;
};
