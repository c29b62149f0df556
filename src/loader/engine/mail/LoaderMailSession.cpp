// The session with the user's mail server through the loaded connector:
// log-on per thread, the asynchronous log-on, the properties check, the
// default session and the texts of the connector errors.

#include <cstring>
#include <string>
#include <utility>

#include "foundation/text/ResourceInstance.h"
#include "foundation/text/TextHelpers.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "logging/crash/StructuredException.h"
#include "platform/com/Apartment.h"
#include "platform/system/Message.h"
#include "platform/threading/ThreadApi.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/settings/KeyNameId.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr const char* kDefaultSessionComponent = "initializeDefaultPostwickSession";
constexpr uint32_t kAsyncLaunchWaitMs = 250;
// The log-on reason of a connector that needs the user.
constexpr int32_t kLogonNeedsUser = 4;
constexpr size_t kErrorTextWidth = 75;
constexpr DWORD kErrorTextChars = 2048;

}  // namespace

// Returns 0 once logged on, 1 when the thread cannot be initialized, 2 without a connector or
// after a refused log-on, and 11 when the connector needs the user. InitializeThread and Logon
// form a pair: a failed log-on takes the thread's initialization back before returning.
int Loader::LogonMailSession(const char* profile, uint32_t threadId) {
  if (!mailConnector) return 2;
  // A nonzero id doubles as the mark of an open session. A second call returns here before
  // InitializeThread, so the one pair of calls in LogoffMailSession is enough to undo the log-on.
  if (mailSessionThread.load() != 0) return 0;
  if (mailConnector->InitializeThread() != 0) {
    LOG_PRINT(kComponent, 1, "GetPostwickProperties: InitializeThread failed.");
    return 1;
  }
  const int32_t reason = mailConnector->Logon(profile, 0);
  if (reason != 0) {
    mailConnector->UninitializeThread();
    LOG_PRINT(kComponent, 1, "GetPostwickProperties: Login failed. Reason: %X", static_cast<unsigned>(reason));
    return reason == kLogonNeedsUser ? 11 : 2;
  }
  // The asynchronous log-on passes the id of the thread that asked for it; 0 stands for the
  // current thread.
  mailSessionThread.store(threadId != 0 ? threadId : win::GetCurrentThreadId());
  return 0;
}

// Undoes LogonMailSession in reverse order and clears the id last, so the next log-on starts
// afresh. Without a recorded session it does no work, so a repeated call is harmless.
void Loader::LogoffMailSession() {
  if (!mailConnector || mailSessionThread.load() == 0) return;
  mailConnector->Logoff();
  mailConnector->UninitializeThread();
  mailSessionThread.store(0);
}

// True means that a worker was started, not that the log-on succeeded: that answer arrives through
// result and event. Both may be null; otherwise they must outlive the worker, which writes to
// them. When false is returned, no worker runs and neither is filled in.
bool Loader::LogonMailSessionAsync(const char* profile, SyncEvent* event, int* result) {
  std::lock_guard<std::mutex> hold(launchLock);
  if (!WaitForOperationLocked(kAsyncLaunchWaitMs)) return false;
  currentOperation.store(lop_loadpkgs);
  abortRequested.store(false);
  if (!mailConnector || !mailConnector->CanLogonOnWorkerThread()) return false;
  const bool hasProfile = profile != nullptr;
  // The worker may run after the caller's buffer is gone, so it owns a copy. The flag keeps a null
  // profile apart from an empty one.
  std::string profileText = hasProfile ? profile : "";
  // Taken here because the same call inside the body would give the worker's id.
  const uint32_t caller = win::GetCurrentThreadId();
  // Reset before the start: a quick log-on must not have its signal wiped.
  if (event) event->Reset();
  operationFinished.Reset();
  auto body = [this, hasProfile, profileText = std::move(profileText), event, result, caller] {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    // Stays 2, the code of a failed log-on, when an exception cuts the call short.
    int answer = 2;
    {
      ScopedSeTranslator translator(TranslateStructuredException);
      try {
        answer = LogonMailSession(hasProfile ? profileText.c_str() : nullptr, caller);
      } catch (...) {
        LOG_PRINT(kComponent, 1, "Catastrophic error while logging on Postwick");
      }
    }
    // The result is written before the event is set, so a waiter that wakes up reads the finished
    // value.
    if (result) *result = answer;
    if (event) event->Set();
    win::CoUninitialize();
    // Set last, after COM is released, because it marks the end of the whole operation and not
    // just of the log-on.
    operationFinished.Set();
  };
  std::thread thread;
  if (!environment.startThread(std::move(body), thread)) {
    // The event was reset above and no worker will set it now; left unset, a later wait for the
    // operation would find one that never ends.
    operationFinished.Set();
    return false;
  }
  operationThread = std::move(thread);
  operationRunning = true;
  return true;
}

// Logs on with a null profile and passes on the code of ReadPostwickProperties. Cleanup after a
// failed read is done here, so the reader can return from any of its steps.
int Loader::GetPostwickProperties() {
  if (!mailConnector) return 2;
  if (mailConnector->InitializeThread() != 0) {
    LOG_PRINT(kComponent, 1, "GetPostwickProperties: InitializeThread failed.");
    return 1;
  }
  if (mailConnector->Logon(nullptr, 0) != 0) {
    mailConnector->UninitializeThread();
    LOG_PRINT(kComponent, 1, "GetPostwickProperties: Login failed.");
    return 2;
  }
  const int result = ReadPostwickProperties();
  if (result != 0) {
    mailConnector->Logoff();
    mailConnector->UninitializeThread();
  }
  return result;
}

// Needs a connector that is logged on, which its caller provides. The first failing step decides
// the code: 3 for a missing object, UID or PIN, 10 for a failed load, 7 for a forbidden injection,
// 8 for no valid key, 9 for a PIN mismatch.
int Loader::ReadPostwickProperties() {
  auto fail = [](const char* text, int code) {
    LOG_PRINT(kComponent, 1, "GetPostwickProperties: %s", text);
    return code;
  };
  // 1.
  PostwickDirectives* directives = nullptr;
  if (mailConnector->GetDirectives(&directives) != 0 || !directives) return fail("GetDirectives failed.", 3);
  if (directives->Load() != 0) return fail("Load Directives failed.", 10);
  if (!directives->GetDirective(POSTWICK_DIRECTIVE_SERVICE_BOOKS) ||
      !directives->GetDirective(POSTWICK_DIRECTIVE_INJECTION)) {
    serviceBookInjectionAllowed = false;
    return fail("Service book injection disabled by Mail Server.", 7);
  }
  // 2.
  PostwickConfiguration* configuration = nullptr;
  if (mailConnector->GetConfiguration(&configuration) != 0 || !configuration)
    return fail("GetConfiguration failed.", 3);
  if (configuration->Load() != 0) return fail("Load Configuration failed.", 10);
  // 3. A new key is made for the device later.
  if (autoKeyGen) return 0;
  // 4.
  int32_t kind = 0;
  uint32_t keyLength = 0;
  PostwickKey* key = nullptr;
  if (configuration->GetEncryptionKind(&kind, &keyLength) &&
      (kind == POSTWICK_ENCRYPTION_KIND_1 || kind == POSTWICK_ENCRYPTION_KIND_2))
    key = configuration->GetKey(kind, POSTWICK_KEY_CURRENT);
  if (!parseKeyNameId(key, nullptr)) return fail("No valid encryption keys.", 8);
  // 5.
  const char* uid = configuration->GetMailServiceUID();
  if (!uid || !*uid) return fail("No valid service found.", 3);
  mailServiceUid = uid;
  // 6.
  PostwickDevice* device = configuration->GetDevice();
  if (!device) return fail("No valid device found.", 3);
  uint32_t pin = 0;
  if (!device->GetPin(&pin) || pin == 0) return fail("No valid device found. PIN=0.", 3);
  // Stored before the comparison because GetMailErrorText quotes it in the text for code 9.
  mailServerPin = pin;
  uint32_t connected = 0;
  // An unknown or zero PIN of the connected device is no mismatch, so the check passes when no
  // device has been read yet.
  if (deviceConfig.GetParameter(DeviceConfig::kPIN, &connected) && connected != 0 && connected != pin) {
    LOG_PRINT(kComponent, 1, "GetPostwickProperties: PIN mismatch. Connected: %X Postwick: %X.", connected, pin);
    return 9;
  }
  return 0;
}

// On true the connector stays selected and both provisioning flags are set. On false after step 2,
// the connector kind is set back to none.
bool Loader::initializeDefaultPostwickSession() {
  // 1.
  const int kind = getDefaultPostwickType();
  if (kind != kMailConnectorMapi && kind != kMailConnectorNotes) {
    LOG_PRINT(kDefaultSessionComponent, 20, "Unknown server type: %d.", kind);
    return false;
  }
  // 2.
  if (SetMailConnectorKind(kind) != 0) {
    LOG_PRINT(kDefaultSessionComponent, 20, "Failed to set mail server type.");
    return false;
  }
  // 3.
  if (mailConnector->IsInteractiveLogonRequired()) {
    LOG_PRINT(kDefaultSessionComponent, 20, "Interactive mail server login required.");
  } else if (LogonMailSession(nullptr, 0) != 0) {
    LOG_PRINT(kDefaultSessionComponent, 20, "Mail server login failed.");
  } else {
    if (GetPostwickProperties() != 0) {
      LOG_PRINT(kDefaultSessionComponent, 20, "Failed to retrieve mail server properties.");
    } else if (DeviceSupportsMailProvisioning()) {
      LOG_PRINT(kDefaultSessionComponent, 20, "Enabling mail server provisioning with default profile.");
      mailProvisioningEnabled = true;
      mailDefaultProfile = true;
      return true;
    } else {
      LOG_PRINT(kDefaultSessionComponent, 20, "Mail server not supported by device");
    }
    // Reached only after LogonMailSession succeeded. It must come before step 4, since the log-off
    // needs the connector.
    LogoffMailSession();
  }
  // 4.
  SetMailConnectorKind(kMailConnectorNone);
  return false;
}

// Takes the codes returned by the log-on and the properties check. Codes without a case, such as
// 11 from LogonMailSession, give "Unknown error"; the table texts are wrapped at kErrorTextWidth.
qor::QORString Loader::GetMailErrorText(int error) {
  UINT id = 0;
  switch (error) {
    case 0:
      return qor::QORString(u"");
    case 1:
      id = 6304;
      break;
    case 2:
      id = 6302;
      break;
    case 3:
    case 8:
      id = 6301;
      break;
    case 4:
    case 5:
      id = 6306;
      break;
    case 6:
      id = 6305;
      break;
    case 7:
      id = 6307;
      break;
    case 9:
      id = 6310;
      break;
    case 10:
      id = 6311;
      break;
    default:
      return qor::QORString(u"Unknown error");
  }
  std::u16string text;
  LoadResourceStringW(id, &text);
  // Only this text has placeholders: the mailbox's PIN goes first, the connected device's second.
  if (id == 6310) {
    uint32_t connected = 0;
    deviceConfig.GetParameter(DeviceConfig::kPIN, &connected);
    const std::u16string mailPin = NumberToTextW(mailServerPin, false);
    const std::u16string devicePin = NumberToTextW(connected, false);
    const platform::MessageInsert inserts[] = {platform::MessageInsert::Text(mailPin.c_str()),
                                               platform::MessageInsert::Text(devicePin.c_str())};
    std::u16string formatted(kErrorTextChars, u'\0');
    const DWORD length = platform::FormatMessageInserts(text.c_str(), inserts, 2, formatted.data(), kErrorTextChars,
                                                        false);
    // Cuts the unused rest of the buffer, which would otherwise stay in the text as zero
    // characters.
    formatted.resize(length);
    text = formatted;
  }
  return qor::QORString(WrapTextW(text.c_str(), kErrorTextWidth).c_str());
}

// Shifts 1 to 7 up by one and maps the rest to 1: 3 gives 4, while 0 and 8 both give 1.
int Loader::MapDeviceNetworkType(int networkType) {
  return networkType >= 1 && networkType <= 7 ? networkType + 1 : 1;
}
