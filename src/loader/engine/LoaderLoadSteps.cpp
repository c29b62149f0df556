// The device-changing steps of a write: the bootrom, radio and Java VM
// loads and the reconnection afterwards. Each maps its programmer's answer
// to an engine code and records it; the bootrom and Java VM steps ask the
// user whether to retry when their programmer asks for it.

#include <string>

#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "logging/clogger/CLogger.h"
#include "platform/system/Message.h"
#include "platform/window/MessageBox.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr int kSwitchMs = 15000;
// Above this the reconnection takes long enough to be worth cancelling.
constexpr uint32_t kCancellableWaitMs = 15000;

constexpr int kStringRestoreAdvice = 6217;
constexpr int kStringReconnectPrompt = 6218;
constexpr int kStringConnectionPrompt = 6219;
constexpr int kStringPostLoadProgress = 6382;
constexpr int kStringJavaVmUnreachable = 6394;
constexpr int kStringError = 6402;
constexpr int kStringReconnectAdvice = 6403;


std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// Records `code` (a failure when not 0) with `retries`; returns it.
int Record(OperationResult& result, int code, int retries) {
  // A failure carries its retries in its own entry; a success only adds them to the count.
  if (code != 0)
    result.AddFailure(code, nullptr, retries);
  else
    result.retries += retries;
  return code;
}

}  // namespace

// Shows the message through the sink and returns true only for the Retry button.
bool Loader::AskRetry(const char* what, int captionId, const std::string& text, unsigned style) {
  LOG_PRINT(kComponent, 1, "%s", what);
  const std::string caption = Text(captionId);
  // Cancel is the starting value, so if no front end answers, the callers' retry loops end instead
  // of running on.
  int answer = win::IDCANCEL;
  WithSink([&](LoaderSink& front) { answer = front.MessageBox(caption.c_str(), text.c_str(), style); });
  const bool retry = answer == win::IDRETRY;
  LOG_PRINT(kComponent, 1, "User response is %s", retry ? "retry" : "cancel");
  return retry;
}

// --- Bootrom -------------------------------------------------------------------

int Loader::PerformBootromOperations(OperationResult& result, bool* loaded, bool* wiped) {
  // The tries record into this local result. The caller's result gets one entry with the final
  // code, not one for each failed try.
  OperationResult attempts;
  int code = 0;
  int retries = 0;
  for (;;) {
    bool prompt = false;
    std::string message;
    code = doBootromOperations(attempts, &prompt, &message, loaded, wiped);
    // A question is asked only when the try failed, wants a prompt and has a text to show; other
    // failures end the loop at once.
    if (code == 0 || !prompt || message.empty()) break;
    if (!AskRetry("ARM loading attempt has failed; requesting user guidance", kStringError, message,
                  win::MB_RETRYCANCEL | win::MB_ICONERROR))
      break;
    ++retries;
    errorText.clear();
    // The next try should start from a fresh connection: once connectionKind is no longer
    // kBootrom, doBootromOperations reconnects and reads the configuration again.
    SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);
  }
  retries += attempts.retries;
  // A load that still fails after a retry has its own code: 4101 on the first try and again after
  // one retry is recorded as 4102.
  if (code == 4101 && retries > 0) code = 4102;
  return Record(result, code, retries);
}

// Makes one try: connect to the bootrom if needed, read the configuration, check it, then load. A
// failed connection sets the prompt and message itself, so PerformBootromOperations can offer a
// retry; during the load the programmer decides that.
int Loader::doBootromOperations(OperationResult& result, bool* prompt, std::string* message, bool* loaded,
                                bool* wiped) {
  LOG_PRINT(kComponent, 1, "Performing Bootrom operations");
  if (connectionKind != kBootrom) {
    BeginTask(kTaskConnectRom);
    const bool connected = SwitchConnectState(kBootrom, kSwitchMs, -1, 0) == 0;
    if (!connected) {
      *prompt = true;
      *message = Text(kStringReconnectAdvice);
    }
    EndTask(kTaskConnectRom);
    if (!connected) return Record(result, 4018, 0);
    // Nothing has been loaded by this try yet, so an abort gives 6. A cancellation during the load
    // gives 4100.
    if (abortRequested.load()) return Record(result, 6, 0);
    BeginTask(kTaskReadSystem);
    const int read = activeProgrammer ? activeProgrammer->ReadConfiguration() : kProgrammerFailed;
    EndTask(kTaskReadSystem);
    if (read != 0) return Record(result, 4020, 0);
    if (abortRequested.load()) return Record(result, 6, 0);
  }
  if (!activeProgrammer) return Record(result, 4018, 0);

  const bool eraseData = EraseDataPlanned();
  const bool eraseArea = EraseAreaPlanned();
  // Only families 2 and 3 have this check; other families go straight to the load.
  if (deviceFamily == 2 || deviceFamily == 3) {
    const char* name = deviceFamily == 2 ? "ARM" : "BuiltIn";
    LoadCheckResult check;
    const int checked = activeProgrammer->CheckLoad(newDeviceConfig, check, eraseData, eraseArea);
    if (check.Failed(checked)) {
      LOG_PRINT(kComponent, 1, "%s load-time configuration check failed", name);
      // Only the first problem reaches errorText, even when the check found several.
      if (!check.problems.empty()) {
        errorText = GetStepErrorStringId(check.problems.front());
        LOG_PRINT(kComponent, 1, "%s load-time configuration error: %s", name, errorText.c_str());
      }
      return Record(result, 4020, 0);
    }
  }

  *loaded = true;
  const int task = deviceFamily == 2 ? kTaskLoadSystemSoftware : kTaskLoadDeviceApplications;
  BeginTask(task);
  // The loaded flag is already set at this point, so it tells the caller that a load was begun,
  // not that it succeeded.
  const int answer = activeProgrammer->Load(newDeviceConfig, eraseData, eraseArea, prompt, message);
  int code = 0;
  // A cancelled load becomes 4100, a low battery 4022 and any other failure 4101. The wiped flag
  // needs a successful load with both erasures planned; erasing only one of the two leaves it
  // alone.
  if (answer != 0) {
    errorText = activeProgrammer->lastError;
    code = answer == kProgrammerCancelled ? 4100 : answer == kProgrammerBatteryLow ? 4022 : 4101;
  } else if (eraseData && eraseArea) {
    *wiped = true;
  }
  EndTask(task);
  return Record(result, code, 0);
}

// --- Radio ---------------------------------------------------------------------

int Loader::PerformVandrelOperations(OperationResult& result, bool* loaded) {
  // Makes a single try and asks the user nothing. Connection trouble gives 4103, a failed load
  // 4105.
  LOG_PRINT(kComponent, 1, "Performing Vandrel operations");
  bool connected = connectionKind == kRadioModem;
  if (!connected) {
    BeginTask(kTaskWaitForDevice);
    connected = SwitchConnectState(kRadioModem, kSwitchMs, -1, 0) == 0;
    EndTask(kTaskWaitForDevice);
  }
  // The abort is tested before the connection result, so an abort during the wait is reported as
  // 4100 and not as 4103.
  if (abortRequested.load()) return Record(result, 4100, 0);
  if (!connected || !vandrelProgrammer) return Record(result, 4103, 0);
  *loaded = true;
  BeginTask(kTaskLoadRadioSoftware);
  // The erase flags are off, so this load never erases data, and no prompt is passed because there
  // is no retry loop around it.
  const int answer = vandrelProgrammer->Load(newDeviceConfig, false, false, nullptr, nullptr);
  int code = 0;
  if (answer != 0) {
    errorText = vandrelProgrammer->lastError;
    code = answer == kProgrammerCancelled ? 4100 : 4105;
  }
  EndTask(kTaskLoadRadioSoftware);
  return Record(result, code, 0);
}

// --- Java VM -------------------------------------------------------------------

int Loader::PerformJVMOperations(OperationResult& result, bool wiped, uint32_t waitMs, bool* loaded) {
  // Works like the bootrom loop: tries record locally, and one final code goes to the caller.
  OperationResult attempts;
  int code = 0;
  int retries = 0;
  for (;;) {
    bool prompt = false;
    std::string message;
    code = doJVMOperations(attempts, &prompt, &message, wiped, waitMs, loaded);
    if (code == 0 || !prompt || message.empty()) break;
    if (!AskRetry("JVM loading attempt has failed; requesting user guidance", kStringError, message,
                  win::MB_RETRYCANCEL | win::MB_ICONERROR))
      break;
    ++retries;
    errorText.clear();
    SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);
  }
  retries += attempts.retries;
  // Only 4109 and 4211 have a variant for failure after a retry. Other codes, such as 4213, are
  // recorded unchanged.
  if (retries > 0 && code == 4109) code = 4110;
  if (retries > 0 && code == 4211) code = 4212;
  return Record(result, code, retries);
}

// Makes one try: connect to the Java VM, erase if that is still to be done, then write the
// configuration. Most failures have two codes, one for a run that erases and one for a run that
// doesn't, chosen by `erasing`.
int Loader::doJVMOperations(OperationResult& result, bool* prompt, std::string* message, bool wiped,
                            uint32_t waitMs, bool* loaded) {
  LOG_PRINT(kComponent, 1, "Performing JVM operations");
  *prompt = false;
  // Cleared on entry, so a message from an earlier try can't bring up a question for this one.
  message->clear();
  const bool eraseData = EraseDataPlanned();
  const bool eraseArea = EraseAreaPlanned();
  const bool erasing = eraseData || eraseArea;
  if (!javaProgrammer) return Record(result, erasing ? 4107 : 4023, 0);

  int code = 0;
  if (connectionKind != kJavaVm) {
    BeginTask(kTaskWaitForDevice);
    int tries = 0;
    bool connected = false;
    for (;;) {
      ++tries;
      // The setting is in seconds and the call takes milliseconds: the default of 120 becomes
      // 120000, the maximum of 600 becomes 600000.
      connected = SwitchConnectState(kJavaVm, static_cast<int>(jvmConnectTimeout * 1000), -1, 0) == 0;
      // The user is asked only after a failed try, and may retry without limit.
      if (connected ||
          !AskRetry("JVM connection attempt has failed; requesting user guidance", kStringConnectionPrompt,
                    Text(kStringJavaVmUnreachable), win::MB_RETRYCANCEL | win::MB_ICONERROR))
        break;
    }
    EndTask(kTaskWaitForDevice);
    // One is added to the code when the user retried. Two failed tries of an erasing run give 4108
    // with 1 retry; a single failed try without erasing gives 4023 with 0.
    if (!connected) return Record(result, (erasing ? 4107 : 4023) + (tries > 1 ? 1 : 0), tries - 1);
    if (abortRequested.load()) return Record(result, erasing ? 4100 : 6, 0);
    BeginTask(kTaskReadApplications);
    LOG_PRINT(kComponent, 1, "Reading JVM configuration");
    // The configuration is needed only when the application area is to be erased. A failed read
    // doesn't return yet, so an abort noticed below takes precedence over 4107.
    if (eraseArea && javaProgrammer->ReadConfiguration() != 0) code = 4107;
    EndTask(kTaskReadApplications);
    if (abortRequested.load()) return Record(result, erasing ? 4100 : 6, 0);
  }

  BeginTask(kTaskLoadApplications);
  if (code == 0) {
    *loaded = true;
    LOG_PRINT(kComponent, 1, "Writing Java configuration");
    // The erasure is skipped when the caller says the device was already wiped.
    if (erasing && !wiped) {
      LOG_PRINT(kComponent, 1, "Erasing JVM data: data=%d, apps=%d", eraseData ? 1 : 0, eraseArea ? 1 : 0);
      javaProgrammer->WipeDevice(eraseData, eraseArea);
      LOG_PRINT(kComponent, 1, "Disconnecting after JVM erase operations");
      // The erasure is followed by a full disconnect and reconnect, and the reconnection gets the
      // caller's waitMs instead of the Java VM time-out.
      SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);
      LOG_PRINT(kComponent, 1, "Reconnecting after JVM erase operations");
      if (SwitchConnectState(kJavaVm, static_cast<int>(waitMs), kBootrom, 0) != 0) {
        code = 4107;
      } else {
        LOG_PRINT(kComponent, 1, "Reading JVM configuration after JVM erase operations");
        // The configuration read before the erasure no longer describes the device, so it is read
        // again before writing.
        if (eraseArea && javaProgrammer->ReadConfiguration() != 0) return Record(result, 4107, 0);
      }
    }
  }
  if (code != 0) return Record(result, code, 0);

  const int answer = javaProgrammer->WriteConfiguration(newDeviceConfig, eraseData, eraseArea, warningsText,
                                                        packageDB->Programmers(), prompt, message);
  // Answer 13 gives 4111 or 4213, answer 17 gives 4109 or 4214, any other 4109 or 4211; the first
  // of each pair is for an erasing run. PerformJVMOperations decides on a retry from the prompt
  // and message filled in by the write.
  if (answer != 0) {
    errorText = javaProgrammer->LastError();
    if (answer == 13)
      code = erasing ? 4111 : 4213;
    else if (answer == 17)
      code = erasing ? 4109 : 4214;
    else
      code = erasing ? 4109 : 4211;
    return Record(result, code, 0);
  }
  if (abortRequested.load()) return Record(result, 4100, 0);
  EndTask(kTaskLoadApplications);
  return Record(result, 0, 0);
}

// --- Reconnection --------------------------------------------------------------

int Loader::PerformPostLoadConnection(OperationResult& result, uint32_t waitMs, const std::string& backupFile) {
  // Brings the device back on the desktop channel after the loads; a device already there is only
  // checked for an abort.
  LOG_PRINT(kComponent, 1, "Performing post-load data connection");
  if (connectionKind != kDesktopChannel) {
    const int task = plan.javaVm ? kTaskWaitForInitialisation : kTaskConnect;
    BeginTask(task);
    int tries = 0;
    int switched = 0;
    for (;;) {
      ++tries;
      // Cancelling is enabled just for the duration of the switch and only for waits above 15
      // seconds; exactly 15000 ms doesn't count.
      const bool cancellable = waitMs > kCancellableWaitMs;
      if (cancellable) WithSink([](LoaderSink& front) { front.EnableCancel(true); });
      switched = SwitchConnectState(kDesktopChannel, static_cast<int>(waitMs), -1, kStringPostLoadProgress);
      if (cancellable) WithSink([](LoaderSink& front) { front.EnableCancel(false); });
      if (switched == 0) break;
      if (AskRetry("Post load connection attempt has failed; requesting user guidance", kStringConnectionPrompt,
                   Text(kStringReconnectPrompt), win::MB_RETRYCANCEL))
        continue;
      std::string advice;
      // When the user gives up, the advice naming the backup file is added to the warnings, so
      // they still learn where their data is.
      platform::FormatMessageInserts(Text(kStringRestoreAdvice).c_str(),
                                     {platform::MessageInsert::Text(backupFile.c_str())}, 4096, false, &advice);
      warningsText += advice + "\r\n\r\n";
      break;
    }
    EndTask(task);
    // Switch result 3 always gives 4200. Any other failure gives 4201 after one try and 4202 after
    // more: three failed tries record 4202 with 2 retries.
    if (switched != 0) return Record(result, switched == 3 ? 4200 : 4201 + (tries > 1 ? 1 : 0), tries - 1);
  }
  if (abortRequested.load()) return Record(result, 4100, 0);
  return Record(result, 0, 0);
}
