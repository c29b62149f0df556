/*
 * Runs the engine's operations one at a time on a worker thread and carries progress, password
 * questions and results to the front end. Launch starts a worker once the previous one has ended;
 * the worker reports through the sink and sets operationFinished as its last step, which later
 * launches and the destructor wait for. A password question holds its thread on responseEvent
 * until SetPassword, Cancel or the destructor sets it. launchLock guards the thread's state,
 * sinkLock changes of the sink, and passwordLock the stored passwords.
 */
#include "loader/engine/Loader.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "device_connection/SerialPorts.h"
#include "device_connection/UsbEnumLock.h"
#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/ipc/SharedMemory.h"
#include "foundation/system/DesktopComponents.h"
#include "foundation/text/NarrowToWide.h"
#include "foundation/text/Strtoul32.h"
#include "logging/clogger/CLogger.h"
#include "logging/crash/CrashReport.h"
#include "logging/crash/StructuredException.h"
#include "platform/com/Apartment.h"
#include "platform/core/Wipe.h"

namespace {

// "/mspin" as the program entry hands it on: hex after "0x", else decimal.
uint32_t ParseMailServerPin(const std::string& text) {
  // The base is always given outright: "0x1F" and "31" both give 31, and a leading zero alone does
  // not select octal.
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) return Strtoul32(text.c_str(), nullptr, 16);
  return Strtoul32(text.c_str(), nullptr, 10);
}

constexpr const char* kComponent = "Loader";
// The answer buffer of the desktop channel holds 128 characters with the
// terminator.
constexpr size_t kDesktopPasswordChars = 128;
// How long Launch lets a previous operation finish before it answers kLaunchBusy.
constexpr uint32_t kLaunchWaitMs = 250;
// One round of the destructor's wait; when it runs out the destructor logs and waits again, it
// does not give up.
constexpr uint32_t kDestructionWaitMs = 10000;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// Fills only the parts the caller left empty. The system environment is built on the first part
// found missing and at most once, so a caller who supplies everything never has it made, and all
// parts taken from it come from the same instance.
void FillMissing(LoaderEnvironment& environment) {
  if (!environment.clock) environment.clock = &LoaderClock::System();
  LoaderEnvironment system;
  bool systemMade = false;
  auto fromSystem = [&]() -> LoaderEnvironment& {
    if (!systemMade) {
      system = LoaderEnvironment::System();
      systemMade = true;
    }
    return system;
  };
  if (!environment.programmers) environment.programmers = fromSystem().programmers;
  if (!environment.createDeviceMonitor) environment.createDeviceMonitor = fromSystem().createDeviceMonitor;
  if (!environment.createSerialPortManager)
    environment.createSerialPortManager = fromSystem().createSerialPortManager;
  if (!environment.startThread) environment.startThread = fromSystem().startThread;
  if (!environment.createPackageDatabase) environment.createPackageDatabase = fromSystem().createPackageDatabase;
  if (!environment.createModuleDownloader) environment.createModuleDownloader = fromSystem().createModuleDownloader;
  if (!environment.getUsbMassStorageState) environment.getUsbMassStorageState = fromSystem().getUsbMassStorageState;
  if (!environment.deviceConnectionTimeout)
    environment.deviceConnectionTimeout = fromSystem().deviceConnectionTimeout;
  // Seams left out are the program's own, as every other part.
  EngineSeams& seams = environment.seams;
  if (!seams.backupDriver) seams.backupDriver = fromSystem().seams.backupDriver;
  if (!seams.serviceConfigReader) seams.serviceConfigReader = fromSystem().seams.serviceConfigReader;
  if (!seams.dataBackup) seams.dataBackup = fromSystem().seams.dataBackup;
  if (!seams.provisioning) seams.provisioning = fromSystem().seams.provisioning;
  if (!seams.desktopIpc) seams.desktopIpc = fromSystem().seams.desktopIpc;
}

// Copies `text` into the channel's answer buffer; false, copying nothing,
// when it does not fit.
bool CopyToDesktopBuffer(const std::string& text, WCHAR* buffer) {
  NarrowToWide wide(text.c_str(), false);
  const WCHAR* converted = wide.Text();
  // Counts 16-bit units without the terminator: 127 still fits, 128 is refused. The caller must
  // provide room for 128 units, as the buffer's size is not passed.
  size_t length = converted ? std::char_traits<char16_t>::length(converted) : 0;
  if (length >= kDesktopPasswordChars) {
    LOG_PRINT(kComponent, 1, "Device password too long for the desktop channel");
    return false;
  }
  if (length) std::memcpy(buffer, converted, length * sizeof(WCHAR));
  buffer[length] = 0;
  return true;
}

}  // namespace

Loader::Loader(const Arguments& arguments) : Loader(LoaderEnvironment{}, arguments) {}

// The comma expression completes the by-value parameter before it is moved into the member. clock
// then binds to the member's clock, so environment has to be initialized ahead of clock, and the
// code below can use every environment part without a null check.
Loader::Loader(LoaderEnvironment environmentIn, const Arguments& arguments)
    : environment((FillMissing(environmentIn), std::move(environmentIn))),
      clock(*environment.clock),
      registryRoot(arguments.registryRoot),
      historyDirectory(arguments.historyFolder),
      logDirectory(arguments.logFolder),
      deviceConfigurationText(arguments.deviceConfiguration),
      serviceBook(arguments.serviceBook),
      policy(arguments.policy),
      waitForRestart(arguments.waitForRestart),
      skipLoad(arguments.skipLoad),
      wipeOnly(arguments.wipeOnly),
      portCheck(arguments.portCheck),
      desktopComm(arguments.desktopComm),
      desktopCommV2(arguments.desktopCommV2),
      msPin(arguments.msPin),
      provision(arguments.provision),
      autoKeyGen(arguments.autoKeyGen),
      language(arguments.languageId),
      backupMode(arguments.backupMode),
      defaultUsb(arguments.defaultUsb),
      noBackupFile(arguments.noBackupFile),
      invoker(arguments.invoker),
      operationFinished(true, false),
      responseEvent(false, false) {
  loaderKey = registryRoot + "\\Loader";
  mailServerPin = ParseMailServerPin(msPin);
  PackageDatabaseArguments database;
  database.applicationFolder = arguments.applicationFolder;
  database.cacheFolder = arguments.cacheFolder;
  database.registryRoot = registryRoot;
  database.languageId = arguments.languageId;
  database.systemVersion = arguments.systemVersion;
  packageDB = environment.createPackageDatabase(database);
  StartDeviceMonitor();
  DesktopComponentInfoW installed;
  // When the component is not found or has no version, installedLoaderVersion keeps its initial
  // value.
  if (GetDesktopComponentInfoW(kLoaderProgram, &installed, u"0.0.0") && !installed.version.empty())
    installedLoaderVersion = installed.version;
}

Loader::~Loader() {
  // 1. Stop the worker; its waits are bounded, so it ends. A bootrom
  // connection attempt waits for its device until its watchdog fires, two
  // minutes on: one still running is aborted now.
  abortRequested.store(true);
  // Set after abortRequested, so a worker woken from a password question finds the flag and
  // returns no answer.
  responseEvent.Set();
  if (armProgrammer && OperationThreadWorking()) armProgrammer->Cancel();
  if (!WaitForOperation(kDestructionWaitMs)) {
    LOG_PRINT(kComponent, 1, "Operation thread still running after %u ms; waiting for it to end",
              kDestructionWaitMs);
    // Nothing below may run while the worker lives, since it still uses the members being torn
    // down; so there is no upper limit to this wait.
    while (!WaitForOperation(kDestructionWaitMs)) {
      LOG_PRINT(kComponent, 1, "Operation thread still running");
    }
  }

  // 2.
  if (packageDB) packageDB->Clear();
  externalDataReception.Shutdown();

  // 3. Detach from the programmers and give them back.
  for (DeviceProgrammer* programmer : {intelProgrammer, armProgrammer, builtInProgrammer, vandrelProgrammer})
    if (programmer) programmer->sink = nullptr;
  // A programmer whose sink is cleared can no longer call back into the engine. This comes before
  // Release, after which these pointers must not be followed.
  if (javaProgrammer) javaProgrammer->SetSink(nullptr);
  intelProgrammer = armProgrammer = builtInProgrammer = vandrelProgrammer = activeProgrammer = nullptr;
  javaProgrammer = nullptr;
  environment.programmers->Release();

  // 5.
  RestoreSerialLink();

  // 6. Connector threads a caller stopped waiting for end on their own.
  JoinMailThreads();
  LogoffMailSession();
  if (desktopIpc) {
    desktopIpc->Close();
    desktopIpc.reset();
  }
  UnloadMailConnector();

  // 8.
  if (noBackupFile && !backupFilePath.empty()) {
    ::unlink(backupFilePath.c_str());
    backupFilePath.clear();
  }

  // 9.
  if (deviceMonitor) {
    // Stopped while the engine still holds its reference, and only then released.
    deviceMonitor->stop_monitor();
    deviceMonitor->Release();
    deviceMonitor = nullptr;
  }
  LOG_PRINT("USBEnumManager", 20, "Finalize");
  USBEnumManager::Finalize();

  // 10.
  if (deviceConnection) {
    deviceConnection->Release();
    deviceConnection = nullptr;
  }
  // Both places that hold a password are wiped: the stored one and the copy last handed out by
  // OnPasswordRequired.
  std::lock_guard<std::mutex> hold(passwordLock);
  platform::WipeString(answeredPassword);
  platform::WipeString(connectParams.password);
}

// --- Front end ---------------------------------------------------------------

void Loader::SetSink(LoaderSink* newSink) {
  std::unique_lock<std::shared_mutex> hold(sinkLock);
  sink = newSink;
}

// Compares and clears under one exclusive lock, so a front end that is going away cannot remove
// another that was set in the meantime.
bool Loader::ClearSinkIf(LoaderSink* expected) {
  std::unique_lock<std::shared_mutex> hold(sinkLock);
  if (sink != expected) return false;
  sink = nullptr;
  return true;
}

void Loader::SetConnectParams(const ConnectParams& params) {
  std::lock_guard<std::mutex> hold(passwordLock);
  // Wiped before the assignment, which could otherwise free or partly overwrite the old text and
  // leave it in memory.
  platform::WipeString(connectParams.password);
  connectParams = params;
}

// The copy includes the password in clear, so the caller has to wipe its own.
ConnectParams Loader::CopyConnectParams() {
  std::lock_guard<std::mutex> hold(passwordLock);
  return connectParams;
}

void Loader::SetPassword(const char* password) {
  {
    std::lock_guard<std::mutex> hold(passwordLock);
    platform::WipeString(connectParams.password);
    if (password) connectParams.password = password;
  }
  // Signalled after the password is stored and the lock released: the waiting thread takes
  // passwordLock next and must find the new text.
  responseEvent.Set();
}

void Loader::Cancel() {
  // Launch clears this flag, so a cancel affects the operation already started and not one
  // launched later.
  abortRequested.store(true);
  // A password request waiting for the front end answers none.
  responseEvent.Set();
}

// --- Launch ------------------------------------------------------------------

bool Loader::WaitForOperation(uint32_t milliseconds) {
  std::lock_guard<std::mutex> hold(launchLock);
  return WaitForOperationLocked(milliseconds);
}

bool Loader::OperationThreadWorking() {
  std::lock_guard<std::mutex> hold(launchLock);
  // A worker that has set the event counts as done even though its thread is not joined yet.
  return operationRunning && !operationFinished.IsSignalled();
}

// The caller must hold launchLock. True means that no operation is left and its thread is joined;
// on false the thread and operationRunning stay as they were, so the call can be repeated.
bool Loader::WaitForOperationLocked(uint32_t milliseconds) {
  if (!operationRunning) return true;
  if (clock.Wait(operationFinished, milliseconds) != 1) return false;
  // The worker set the event as its last step; the join is immediate.
  if (operationThread.joinable()) operationThread.join();
  operationRunning = false;
  return true;
}

int Loader::Launch(LoaderOperation operation, int (Loader::*worker)(), const char* failureText) {
  return Launch(operation, std::function<int()>([this, worker] { return (this->*worker)(); }), failureText);
}

// The caller keeps failureText alive until the worker ends, since only the pointer is captured;
// the worker function itself is copied.
int Loader::Launch(LoaderOperation operation, std::function<int()> worker, const char* failureText) {
  std::lock_guard<std::mutex> hold(launchLock);
  if (!WaitForOperationLocked(kLaunchWaitMs)) return kLaunchBusy;
  // Set before the thread starts, because WorkerThread reads the operation first thing. The event
  // is reset here too, or the next wait would see the previous operation's end.
  currentOperation.store(operation);
  abortRequested.store(false);
  operationFinished.Reset();
  std::thread thread;
  // If no thread starts, operationRunning is still false, so the next Launch does not wait for an
  // event that nobody will set.
  if (!environment.startThread([this, worker, failureText] { WorkerThread(worker, failureText); }, thread))
    return kLaunchNoThread;
  // The old thread was joined in WaitForOperationLocked; assigning over a joinable std::thread
  // would end the program.
  operationThread = std::move(thread);
  operationRunning = true;
  return kLaunchStarted;
}

void Loader::WorkerThread(const std::function<int()>& worker, const char* failureText) {
  const LoaderOperation operation = currentOperation.load();
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  // Result 2 stands for a worker that ended by an exception; otherwise the worker's own value is
  // reported.
  int result = 2;
  {
    ScopedSeTranslator translator(TranslateStructuredException);
    try {
      result = worker();
    } catch (const StructuredException& fault) {
      // The crash report gets a record built from the fault code alone, with no context record.
      win::EXCEPTION_RECORD record{};
      record.ExceptionCode = fault.code;
      win::EXCEPTION_POINTERS pointers{&record, nullptr};
      CrashReportFilter(&pointers, kComponent);
      LOG_PRINT(kComponent, 1, "%s", failureText);
      result = 2;
    } catch (...) {
      LOG_PRINT(kComponent, 1, "%s", failureText);
      result = 2;
    }
  }
  // The front end hears the result before operationFinished is set. A Launch made from within
  // OperationComplete therefore waits its 250 ms and gets kLaunchBusy; the next operation has to
  // be started from elsewhere.
  WithSink([&](LoaderSink& front) { front.OperationComplete(operation, result); });
  win::CoUninitialize();
  operationFinished.Set();
}

// --- Tasks and progress ------------------------------------------------------

bool Loader::BeginTask(int taskId) {
  currentTask.store(taskId);
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kTaskStarted;
  progress->taskId = taskId;
  bool answer = true;
  // release() hands the record to the front end, which then owns it; without a sink it is freed
  // here and the answer stays true. False means the front end wants to stop.
  WithSink([&](LoaderSink& front) { answer = front.Progress(currentOperation.load(), progress.release()); });
  return answer;
}

void Loader::EndTask(int taskId) {
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kTaskFinished;
  progress->taskId = taskId;
  WithSink([&](LoaderSink& front) { front.Progress(currentOperation.load(), progress.release()); });
  // Cleared only after the front end was told, so progress arriving until then still carries this
  // task's id.
  currentTask.store(0);
}

bool Loader::OnProgress(std::unique_ptr<LoaderProgress> progress) {
  bool goOn = true;
  if (!WithSink([&](LoaderSink& front) {
        // The task id is stamped here from currentTask, and has to be before release() gives the
        // record away.
        progress->taskId = currentTask.load();
        goOn = front.Progress(currentOperation.load(), progress.release());
      }))
    return true;  // nobody to tell: the record goes with `progress`
  // Either side can stop the work: a front end that answers false, or a cancel that arrived while
  // it answered true.
  return goOn && !abortRequested.load();
}

// --- Password ----------------------------------------------------------------

const char* Loader::OnPasswordRequired(PasswordRequest request) {
  LOG_PRINT("OnPasswordRequired", 20, "Password attempts remaining: %d Max Attempts: %d", request.attemptsLeft,
            request.maximumAttempts);
  passwordTriesLeft = request.attemptsLeft;
  passwordMaxAttempts = request.maximumAttempts;
  if (abortRequested.load()) return nullptr;
  const bool lastTry = request.attemptsLeft == 0;
  // With tries left the event is reset before the front end is asked, since it may call
  // SetPassword from inside the question and a later reset would drop that answer. With none left
  // the front end is only informed and nothing waits.
  const bool asked = WithSink([&](LoaderSink& front) {
    if (!lastTry)
      responseEvent.Reset();
    else
      passwordExhausted.store(true);
    void* four = nullptr;
    // The extended question is used only for a known PIN and a sink that offers interface 3;
    // others get the plain one. The cast needs the sink to have stored a LoaderSink4 pointer.
    if (request.pin != 0 && front.QuerySinkInterface(3, &four) && four) {
      LOG_PRINT(kComponent, 1, "Using OnDevicePasswordRequiredEx.");
      static_cast<LoaderSink4*>(four)->DevicePasswordRequiredEx(request.pin, request.kind, request.maximumAttempts,
                                                                request.attemptsLeft);
    } else {
      LOG_PRINT(kComponent, 1, "Using OnPasswordRequired");
      front.PasswordRequired(request.maximumAttempts, request.attemptsLeft);
    }
  });
  // A cancel that came before the reset above would otherwise be lost.
  if (!asked || lastTry || abortRequested.load()) return nullptr;
  responseEvent.Wait(kNoLimit);
  // Cancel and the destructor wake the wait without an answer.
  if (abortRequested.load()) return nullptr;
  std::lock_guard<std::mutex> hold(passwordLock);
  platform::WipeString(answeredPassword);
  // Copied so that a later SetPassword or SetConnectParams does not change the text while the
  // caller is using it.
  answeredPassword = connectParams.password;
  return answeredPassword.c_str();
}

void Loader::on_disconnected(desktop_device_connection::IDevice*) {}

void Loader::on_data(desktop_device_connection::IDevice*) {}

bool Loader::password_required(desktop_device_connection::IDevice* device, int32_t triesLeft,
                               int32_t maximumAttempts, WCHAR* buffer) {
  if (!buffer) return false;
  // Emptied first, so a refusal leaves an empty string and not old contents.
  buffer[0] = 0;
  {
    std::lock_guard<std::mutex> hold(passwordLock);
    // The stored password goes once per connection: a wrong one must not
    // spend every try the device allows.
    if (!connectParams.password.empty() && !desktopPasswordUsed.exchange(true))
      return CopyToDesktopBuffer(connectParams.password, buffer);
  }
  PasswordRequest request;
  request.pin = device ? device->pin() : connectParams.pin;
  request.kind = connectParams.kind;
  request.maximumAttempts = maximumAttempts;
  request.attemptsLeft = triesLeft;
  // Called with passwordLock free, because it takes that lock itself and a std::mutex cannot be
  // locked twice by one thread.
  const char* answer = OnPasswordRequired(request);
  if (!answer) return false;
  std::lock_guard<std::mutex> hold(passwordLock);
  return CopyToDesktopBuffer(answeredPassword, buffer);
}

// --- Erase reasons and settings ----------------------------------------------

void Loader::SetAppAreaEraseReason(uint32_t mask, bool on) {
  // Each reason is its own bit and is withdrawn without touching the others: from 0x5, mask 0x2 on
  // gives 0x7, and mask 0x4 then off gives 0x3.
  appAreaEraseReasons = on ? (appAreaEraseReasons | mask) : (appAreaEraseReasons & ~mask);
}

void Loader::SetAppDataEraseReason(uint32_t mask, bool on) {
  appDataEraseReasons = on ? (appDataEraseReasons | mask) : (appDataEraseReasons & ~mask);
}

// Device family 2 is left untouched. Elsewhere a registry value of 0 or more wins, a negative one
// falls back to the source configuration, and with neither the parameter stays as it was.
int Loader::ApplyReservedBlocks(DeviceConfig& config, const DeviceConfig* source) {
  if (config.GetDeviceFamily() == 2) return 0;
  auto apply = [&](int parameter, int registryValue, int sourceParameter) {
    int64_t value = registryValue;
    if (value < 0 && source) {
      uint32_t fromSource = 0;
      // Read as signed, so a source value of 0xFFFFFFFF becomes -1 and counts as not set. With a
      // registry value of -1 and a source value of 8, 8 is stored; 0 is a real value and is stored
      // too.
      if (source->GetParameter(sourceParameter, &fromSource)) value = static_cast<int32_t>(fromSource);
    }
    if (value >= 0) config.SetParameter(parameter, static_cast<uint32_t>(value));
  };
  apply(DeviceConfig::kReserved1K, reserve1KBlocks, DeviceConfig::kMinFileSysSectors);
  apply(DeviceConfig::kReserved4K, reserve4KBlocks, DeviceConfig::kFileSysSectors);
  return 0;
}

