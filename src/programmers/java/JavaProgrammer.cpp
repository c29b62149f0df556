/*
 * Keeps the connection to a device's Java VM and answers questions about it. Connect and
 * Disconnect signal a worker thread and block until it sets operationDone; the worker opens or
 * closes the link and leaves its result in lastResult. DoConnect caches the device information and
 * metrics, from which the identity calls answer, while radio and wipe calls use the link on the
 * caller's thread. The request and result members have no lock, so a new call must wait until the
 * one before has returned. Failed link codes go through CheckResult, which logs them and keeps
 * their text.
 */
#include "programmers/java/JavaProgrammer.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "device_config/java/JavaModule.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/threads/ComInitializer.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "programmers/ProgrammerInstance.h"
#include "programmers/UsbEnumLockSeam.h"
#include "programmers/java/JavaErrorText.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/MorrowkitLink.h"

namespace {

constexpr const char* kComponent = "JavaProgrammer";
constexpr int kPriorityError = 1;
constexpr int kPriorityTrace = 20;

constexpr uint32_t kEnumLockWaitMs = 180000;
constexpr uint32_t kEnumUnlockDelayMs = 10000;
constexpr uint32_t kVendorIdNotGiven = 0xFFFFFFFEu;
constexpr uint32_t kVendorIdNone = 0xFFFFFFFFu;
constexpr uint32_t kLowestVendorId = 100;
constexpr int kNoUsablePort = 1;

constexpr int kTextErasingApplicationData = 6167;
constexpr int kTextErasingApplications = 6168;

std::string ResourceText(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

}  // namespace

JavaProgrammer* JavaProgrammer::GetInstance(int* error) {
  int code = 0;
  JavaProgrammer* instance = ProgrammerInstance<JavaProgrammer>::Get(&code);
  // The code from the instance holder is not passed on; callers see only 0 or -1.
  if (error) *error = instance ? 0 : -1;
  return instance;
}

void JavaProgrammer::ReleaseInstance() { ProgrammerInstance<JavaProgrammer>::Release(); }

JavaProgrammer::JavaProgrammer()
    : operationDone(false, false), quitRequest(false, false), connectRequest(false, false),
      disconnectRequest(false, false) {}

// The events are checked before the thread starts because the worker waits on them at once. After
// a failure workerThread is not joinable, which is how Disconnect and the destructor know that no
// worker will answer.
int JavaProgrammer::Initialize() {
  if (!operationDone.Handle() || !quitRequest.Handle() || !connectRequest.Handle() || !disconnectRequest.Handle())
    return -1;
  try {
    workerThread = std::thread([this] { Worker(); });
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

// Disconnect needs a live worker, so it comes before the quit request. The thread must be joined
// before its member is destroyed, and the passwords are wiped last, when the worker can no longer
// touch them.
JavaProgrammer::~JavaProgrammer() {
  if (workerThread.joinable()) Disconnect();
  modules.clear();
  moduleByName.clear();
  DropGroups();
  RemoveOTAFolder();
  if (workerThread.joinable()) {
    quitRequest.Set();
    workerThread.join();
  }
  WipePasswords();
}

void JavaProgrammer::WipePasswords() {
  platform::WipeString(pendingPassword);
  platform::WipeString(passwordAnswer);
  platform::WipeString(request.password);
}

void JavaProgrammer::DropGroups() {
  // A configuration filled from the last read may still hold a group; the
  // last holder destroys it.
  groups.clear();
  // The map holds plain pointers to the groups, so it is emptied together with the list that owns
  // them.
  groupByName.clear();
}

// ---------------------------------------------------------------------------
// Connection

int JavaProgrammer::Connect(ConnectParams params, int /*timeoutSeconds*/) {
  // The worker reads the request as soon as connectRequest is set, so it must be complete by then.
  // The parameter is this call's own copy; wiping its password leaves the caller's string alone.
  request = params;
  platform::WipeString(params.password);
  connectRequest.Set();
  operationDone.Wait(UINT64_MAX);
  // The attempt's result: a disconnection after a failed information read
  // must not turn it into success.
  int result = lastResult;
  // The link may be open although the attempt failed, when the device information could not be
  // read; it is closed here. If it never opened, the worker only acknowledges the request.
  if (!connected || result != 0) Disconnect();
  WipePasswords();
  return result;
}

int JavaProgrammer::Disconnect() {
  // Without a worker nobody would set operationDone, and the wait below would never end.
  if (!workerThread.joinable()) return 0;
  disconnectRequest.Set();
  operationDone.Wait(UINT64_MAX);
  return 0;
}

void JavaProgrammer::Worker() {
  ComInitializer apartment(0, false, false);
  SyncEvent* const requests[] = {&quitRequest, &connectRequest, &disconnectRequest};
  for (;;) {
    // The result is the one-based position in the array: 1 is quit, 2 connect and 3 disconnect.
    // Reordering the array changes the meaning of the tests below.
    int which = SyncEvent::WaitForMultiple(3, requests, UINT64_MAX, false);
    if (which == 2) {
      modulesChanged = false;
      lastResult = DoConnect();
    } else if (which == 3) {
      if (connected) {
        // After a module change over USB, the link is closed while the enumeration lock is held,
        // and the unlock is requested with a delay of 10 seconds. Other disconnections skip the
        // lock.
        bool locked = modulesChanged && request.kind == ConnectParams::kUsb;
        if (locked) ProgrammerUsbEnumLock().Lock(kEnumLockWaitMs);
        lastResult = loaderDisconnect(0);
        connected = false;
        if (locked) {
          LOG_PRINT(kComponent, kPriorityTrace, "Unlock requested, delay = %d ms", static_cast<int>(kEnumUnlockDelayMs));
          ProgrammerUsbEnumLock().Unlock(kEnumUnlockDelayMs);
        }
      }
    } else {
      break;  // quit, or the wait failed
    }
    // Set last, because the waiting caller reads connected and lastResult as soon as it wakes.
    // Quitting does not come here; the destructor joins the thread instead.
    operationDone.Set();
  }
}

// Opens the link and fills the cache. Device information is required, and its failure becomes the
// result with connected still true, so that Connect closes the link. Metrics are optional: a
// failed read only leaves their length at 0.
int JavaProgrammer::DoConnect() {
  pendingPassword = request.password;
  MorrowkitPasswordCallback password = [this](int maximum, int left) { return PasswordCallback(maximum, left); };
  // This result stands when no link call is made, as for a serial request with port 0 or a USB
  // request with pin 0.
  int result = kNoUsablePort;
  if (request.kind == ConnectParams::kSerial && request.port != 0)
    result = loaderConnect(ConnectParams::kSerial, static_cast<uint32_t>(request.port), request.baudRate, password);
  else if (request.kind == ConnectParams::kUsb && request.pin != 0)
    result = loaderConnect(morrowkit::kUsbPortKind, request.pin, request.baudRate, password);
  connected = result == 0;
  // The cache is emptied before the early return, so a failed attempt does not leave the previous
  // device's identity behind.
  deviceInfo = MorrowkitDeviceInfo{};
  std::fill(std::begin(bootromMetrics), std::end(bootromMetrics), 0);
  std::fill(std::begin(osMetrics), std::end(osMetrics), 0);
  bootromMetricsLength = osMetricsLength = 0;
  if (!connected) return result;

  LOG_PRINT(kComponent, kPriorityTrace, "Retrieving device information");
  result = loaderGetDeviceInfo(&deviceInfo);
  if (!CheckResult(result)) {
    deviceInfo = MorrowkitDeviceInfo{};
    return result;
  }
  LOG_PRINT(kComponent, kPriorityTrace, "Retrieving bootrom metrics");
  if (!CheckResult(loaderGetBootromMetrics(bootromMetrics, kMetricsSize, &bootromMetricsLength)))
    bootromMetricsLength = 0;
  LOG_PRINT(kComponent, kPriorityTrace, "Retrieving OS metrics");
  if (!CheckResult(loaderGetOSMetrics(osMetrics, kMetricsSize, &osMetricsLength))) osMetricsLength = 0;
  // A length beyond the 2048-byte buffer is dropped, not cut: 2049 becomes 0, and
  // GetDeviceIdentity then gives a null pointer.
  if (bootromMetricsLength > kMetricsSize) bootromMetricsLength = 0;
  if (osMetricsLength > kMetricsSize) osMetricsLength = 0;
  return 0;
}

// Answers first with the password from the request, then by asking the sink. The returned pointer
// refers to passwordAnswer, so it holds only until the next challenge or WipePasswords.
const char* JavaProgrammer::PasswordCallback(int maximumAttempts, int attemptsLeft) {
  platform::WipeString(passwordAnswer);
  if (!pendingPassword.empty()) {
    // The preset answers one challenge only.
    passwordAnswer.assign(pendingPassword);
    platform::WipeString(pendingPassword);
    return passwordAnswer.c_str();
  }
  if (sink) {
    PasswordRequest question;
    question.pin = request.pin;
    question.kind = request.kind;
    question.maximumAttempts = maximumAttempts < 0 ? 0 : maximumAttempts;
    question.attemptsLeft = attemptsLeft;
    if (const char* answer = sink->OnPasswordRequired(question)) passwordAnswer.assign(answer);
  }
  // An empty answer from the sink is treated like no answer.
  return passwordAnswer.empty() ? nullptr : passwordAnswer.c_str();
}

// ---------------------------------------------------------------------------
// Identity

int JavaProgrammer::GetHardwareID(uint32_t* hardwareId) {
  // A hardware id of 0 means that none was reported, so it counts as a failure even while
  // connected.
  if (!connected || deviceInfo.hardwareId == 0) return 1;
  if (hardwareId) *hardwareId = deviceInfo.hardwareId;
  return 0;
}

// Maps the special and low values to 0: 0xFFFFFFFE gives 0 with result 23, 0xFFFFFFFF and 99 give
// 0 with success, and 100 is returned as it is. The output is written in the case of 23 too.
int JavaProgrammer::GetVendorID(uint32_t* vendorId) {
  if (!connected) return 1;
  uint32_t value = deviceInfo.vendorId;
  int result = 0;
  if (value == kVendorIdNotGiven) {
    value = 0;
    result = 23;
  } else if (value == kVendorIdNone || value < kLowestVendorId) {
    value = 0;
  }
  if (vendorId) *vendorId = value;
  return result;
}

int JavaProgrammer::GetVandrelVersion(uint32_t* version) {
  if (!connected) return 1;
  if (version) *version = deviceInfo.radioId;
  return 0;
}

int JavaProgrammer::GetDeviceIdentity(ModuleVersion* osVersion, const uint8_t** bootrom, uint32_t* bootromLength,
                                      const uint8_t** os, uint32_t* osLength) {
  if (!connected) return 1;
  if (osVersion) osVersion->SetPacked(deviceInfo.osVersion, 4);
  // The pointers lead into this object's buffers, which the next connection attempt overwrites;
  // callers that need the data longer must copy it.
  if (bootrom) *bootrom = bootromMetricsLength ? bootromMetrics : nullptr;
  if (bootromLength) *bootromLength = bootromMetricsLength;
  if (os) *os = osMetricsLength ? osMetrics : nullptr;
  if (osLength) *osLength = osMetricsLength;
  return 0;
}

// ---------------------------------------------------------------------------
// Radios and wipe

bool JavaProgrammer::IsRadioOn() {
  // Reads the cached device information and does not ask the device.
  LOG_PRINT(kComponent, kPriorityTrace, "Current active radios state: %X", deviceInfo.activeWafs);
  return deviceInfo.activeWafs != 0;
}

int JavaProgrammer::SetRadioState(bool on, uint32_t* mask) {
  LOG_PRINT(kComponent, kPriorityTrace, "Setting radio state to \"%s\"", on ? "on" : "off");
  uint32_t local = 0;
  // A null mask is allowed. Turning the radios on then passes 0, since no earlier state is at
  // hand.
  uint32_t* target = mask ? mask : &local;
  int result;
  if (on) {
    result = loaderActivateWAFs(*target);
  } else {
    // The caller turns the same radios on again with this value.
    *target = deviceInfo.activeWafs;
    result = loaderDeactivateWAFs(*target);
  }
  CheckResult(result);
  return result;
}

// A failed purge does not stop the deletion of modules. If the purge gives 5 and the deletion 7,
// the result is 5, but lastError holds the text for 7.
int JavaProgrammer::WipeDevice(bool purgeData, bool deleteModules) {
  int first = 0;
  if (purgeData) {
    LOG_PRINT(kComponent, kPriorityTrace, "Purging persistent store");
    ReportStep(kTextErasingApplicationData, 0);
    int result = loaderPurgePersistentStore();
    if (!CheckResult(result) && first == 0) first = result;
  }
  if (deleteModules) {
    LOG_PRINT(kComponent, kPriorityTrace, "Deleting all modules");
    ReportStep(kTextErasingApplications, 0);
    int result = loaderDeleteAllModules();
    if (!CheckResult(result) && first == 0) first = result;
  }
  return first;
}

// ---------------------------------------------------------------------------
// Results and progress

bool JavaProgrammer::CheckResult(int code) {
  // Success leaves lastError as it was, so its text may come from an earlier operation.
  if (code == 0) return true;
  std::string text;
  GetJavaErrorText(&text, code, true);
  lastError = text;
  LOG_PRINT(kComponent, kPriorityError, "Morrowkit operation failed (%d): \"%s\"", code, text.c_str());
  return false;
}

void JavaProgrammer::ReportStep(int stringId, int current) {
  if (!sink) return;
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->message = ResourceText(stringId);
  progress->currentStep = current;
  // With a total of 100, the current value is a percentage. The sink's answer is not used, so
  // these steps cannot be cancelled.
  progress->totalSteps = 100;
  sink->OnProgress(std::move(progress));
}

// Reports two levels: the module's place in the whole run and the transfer within that module. At
// module 2 of 5 with 300 of 1200 done, the step is 2/5 and the sub-task 300/1200. The operation
// must set currentModuleName, progressIndex and progressCount beforehand. False means that the
// sink asked to cancel.
bool JavaProgrammer::ReportTransfer(int taskStringId, int subTaskStringId, uint32_t total, uint32_t done) {
  if (!sink) return true;
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->message = ResourceText(taskStringId);
  progress->currentStep = progressIndex;
  progress->totalSteps = progressCount;
  progress->currentSubTask = 1;
  progress->subTaskCurrentStep = static_cast<int>(done);
  progress->subTaskTotalSteps = static_cast<int>(total);
  progress->subTaskMessage = ResourceText(subTaskStringId) + " \"" + currentModuleName + ".cod\"";
  return sink->OnProgress(std::move(progress));
}

bool JavaProgrammer::LoadProgressCallback(uint32_t total, uint32_t done) {
  constexpr int kTextLoadingApplicationModules = 6162;
  constexpr int kTextLoadingModule = 6166;
  if (!ReportTransfer(kTextLoadingApplicationModules, kTextLoadingModule, total, done)) cancelled = true;
  return true;  // the module in transfer completes; the cancellation waits for it
}

bool JavaProgrammer::SaveModuleProgressCallback(uint32_t total, uint32_t done) {
  constexpr int kTextRetrievingOtaModules = 6262;
  constexpr int kTextRetrievingModule = 6261;
  // As in a load, a cancel request is only noted in the flag, and the current transfer goes on.
  if (!ReportTransfer(kTextRetrievingOtaModules, kTextRetrievingModule, total, done)) cancelled = true;
  return true;
}

// Has no sub-task, as a single transfer is the whole operation. The sink's answer is ignored and
// cancelled stays untouched.
bool JavaProgrammer::ScreenDumpProgressCallback(uint32_t total, uint32_t done) {
  constexpr int kTextTransferringData = 6325;
  if (!sink) return true;
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->message = ResourceText(kTextTransferringData);
  progress->currentStep = static_cast<int>(done);
  progress->totalSteps = static_cast<int>(total);
  sink->OnProgress(std::move(progress));
  return true;
}
