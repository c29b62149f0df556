// The update itself: the new configuration written through the engine, the
// outcome reported to the software-update web service, the old device of a
// switch erased when the user asks, and the texts the client shows.

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "logging/clogger/CLoggerSnapshotTaker.h"
#include "packages/database/PackageDB.h"
#include "programmers/modules/ModuleVersion.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"
#include "rpc/server/ServerText.h"
#include "rpc/server/update/UpgradeStatusMessage.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/texts/TaskAndResultTexts.h"

namespace {

// Writes a newly set up configuration to the device, reports the outcome to the web service and
// composes the texts for the client. UpdateDevice gathers versions, identity, result and captured
// log lines in one outcome, which ReportUpdate reads for the subscription and the status report.
// After a successful switch EraseOldDevice may wipe the old device and add to the result text. The
// old versions are read before the write, and the report goes out before the erase, which points
// the engine at another device.
constexpr const char* kComponent = "LoaderRpcServer";
constexpr const char* kSeparator = "\r\n\r\n";

// Texts.
constexpr int kUpdateFailed = 6091;
constexpr int kUpdateSucceeded = 6092;
constexpr int kFatalError = 6093;
constexpr int kWarningsHead = 6184;
constexpr int kNoConnection = 6186;
constexpr int kRestoreAdvice = 6217;
constexpr int kGathraReactivation = 6375;
constexpr int kSwitchCaption = 6385;
constexpr int kEraseOldDevice = 6386;
constexpr int kOldDeviceNotErased = 6387;
constexpr int kLoadErrorAdvice = 6397;
constexpr int kReactivate = 6406;
constexpr int kApplicationsRemoved = 6411;
constexpr int kNotificationsUnavailable = 7048;

constexpr unsigned kYesNoQuestion = 0x24;
constexpr int kYes = 6;
constexpr int kLogLinesKept = 10;

// Versions that cannot be compared count as newer here and as older in OlderThan, so such a
// version passes both tests of a range.
bool NewerThan(const ModuleVersion& version, const char* other) {
  const int compared = version.Compare(ModuleVersion(other));
  return compared == ModuleVersion::kNewer || compared == ModuleVersion::kNotComparable;
}

bool OlderThan(const ModuleVersion& version, const char* other) {
  const int compared = version.Compare(ModuleVersion(other));
  return compared == ModuleVersion::kOlder || compared == ModuleVersion::kNotComparable;
}

// An update from applications before 5.0 to the first 5.0 releases, which
// may have removed applications.
bool CrossesIntoFiveZero(const std::string& oldApplications, const std::string& newApplications) {
  const ModuleVersion before(oldApplications.c_str()), after(newApplications.c_str());
  return NewerThan(before, "0.0.0.0") && OlderThan(before, "5.0.0.0") && NewerThan(after, "5.0.0.0") &&
         OlderThan(after, "5.1.0.0");
}

// Only an equal comparison counts, so versions that cannot be compared are treated as different.
bool SameVersion(const std::string& a, const std::string& b) {
  return ModuleVersion(a.c_str()).Compare(ModuleVersion(b.c_str())) == ModuleVersion::kEqual;
}

// The separator goes only between two texts: an empty one takes the new text without a leading
// gap.
void Append(std::string& text, const std::string& more) {
  if (!text.empty()) text += kSeparator;
  text += more;
}

std::string ResultText(int result) {
  // A result without a string id, or whose text is empty, falls back to the fatal error text.
  const int id = GetResultStringId(result);
  std::string text = id != 0 ? LoadResultText(id) : std::string();
  return text.empty() ? ServerString(kFatalError) : text;
}

}  // namespace

// Needs `outcome.write` set, as its failures and retries are read here. `subscriptionFailed` is
// only ever set to true, so the caller starts it at false.
void LoaderRpcServer::ReportUpdate(const UpdateOutcome& outcome, bool* subscriptionFailed) {
  // 4.
  std::unique_ptr<RpcWebClient> notifications;
  // Opened on first use and then shared, so an update without a subscription step opens no client
  // for the new device.
  auto client = [&]() -> RpcWebClient& {
    if (!notifications) {
      int32_t code = 0;
      notifications = OpenWebClient(outcome.hardwareId, outcome.pin, outcome.vendorId, &code);
    }
    return *notifications;
  };
  const std::u16string newPlatform = ToWireText(outcome.newPlatform);
  const std::u16string newApplications = ToWireText(outcome.newApplications);
  // 5.
  auto subscribed = [&](int32_t code) {
    if (code == 0) return;
    const std::u16string text = client().GetErrorText();
    LOG_PRINT(kComponent, 10, "Failed to subscribe for wevon notifications. Error: %i - %S", code, text.c_str());
    *subscriptionFailed = true;
  };
  // A pending choice comes first, whatever the update's result and even with wevon off. Kind 3
  // alone passes true as the last argument.
  if (pendingSubscriptionKind_ != 0) {
    LOG_PRINT(kComponent, 20, "Update wevon subscription: platform(%s), apps(%s), email(%S)",
              outcome.newPlatform.c_str(), outcome.newApplications.c_str(), pendingSubscriptionEmail_.c_str());
    subscribed(client().NotificationSubscription(newPlatform, newApplications, pendingSubscriptionEmail_,
                                                 pendingSubscriptionKind_ == 3));
  } else if (!summary_.includeWevon) {
    // With neither a pending choice nor wevon, the status report is skipped as well.
    return;
  } else if (outcome.result == 0 && (!SameVersion(outcome.newPlatform, outcome.oldPlatform) ||
                                     !SameVersion(outcome.newApplications, outcome.oldApplications))) {
    // Reached only after a successful update that changed one of the two versions. The service is
    // asked about the old versions, and only a "yes", in any letter case, moves the subscription
    // to the new ones.
    std::u16string answer;
    if (client().NotificationCheck(ToWireText(outcome.oldApplications), ToWireText(outcome.oldPlatform), &answer) ==
            0 &&
        strcasecmp(ToEngineText(answer).c_str(), "yes") == 0) {
      LOG_PRINT(kComponent, 20, "Update wevon subscription: platform(%s), apps(%s)", outcome.newPlatform.c_str(),
                outcome.newApplications.c_str());
      subscribed(client().NotificationSubscriptionMove(newPlatform, newApplications));
    }
  }
  // A pending subscription gets this far with wevon off too, but the status report is not sent
  // then.
  if (!summary_.includeWevon) return;
  // 6.1. What the device was to get.
  RpcUpgradeReport report;
  // The targets start as the new configuration's versions, so they hold a value even without a
  // database or bundle.
  std::string bundle, targetPlatform = outcome.newPlatform, targetApplications = outcome.newApplications;
  bool remote = false;
  if (packagedb::PackageDB* database = EngineDatabase())
    database->GetSystemBundleInfo(&bundle, &targetPlatform, &targetApplications, nullptr, nullptr, &remote);
  // 6.2. What it had, or the saved device of a switch.
  const bool saved = savedDevice_.pin != 0;
  const uint32_t previousPin = saved ? savedDevice_.pin : outcome.pin;
  const uint32_t previousHardware = saved ? savedDevice_.hardwareId : outcome.hardwareId;
  const uint32_t previousVendor = saved ? savedDevice_.vendorId : outcome.vendorId;
  const std::string previousPlatform = saved ? savedDevice_.platformVersion : outcome.oldPlatform;
  const std::string previousApplications = saved ? savedDevice_.applicationsVersion : outcome.oldApplications;
  int32_t initialized = 0;
  // A client of its own, opened for the previous device; the subscription calls above use the one
  // for the new device.
  std::unique_ptr<RpcWebClient> status = OpenWebClient(previousHardware, previousPin, previousVendor, &initialized);
  // 6.3-6.4.
  report.code = outcome.result;
  // A write can end with 0 and still have recorded failures. The last one's code is then reported:
  // failures 10 and 20 give 20. The result the client gets is not touched.
  if (report.code == 0 && !outcome.write->failures.empty()) report.code = outcome.write->failures.back().code;
  std::string summary;
  if (report.code != 0) outcome.write->Summarize(summary);
  report.message = ToWireText(UpgradeStatusMessage(report.code, summary, outcome.capturedLines));
  report.previousApplications = ToWireText(previousApplications);
  report.previousPlatform = ToWireText(previousPlatform);
  report.bundle = ToWireText(bundle);
  report.targetApplications = ToWireText(targetApplications);
  report.targetPlatform = ToWireText(targetPlatform);
  report.newPin = outcome.pin;
  report.newHardwareId = outcome.hardwareId;
  report.newVendorId = outcome.vendorId;
  report.remote = remote;
  report.retries = outcome.write->retries;
  // 6.5. The full report names the device it went to.
  std::u16string answer;
  int32_t code = 0;
  // The full report goes out for a switch, or when the engine holds a reason to erase the
  // application area; otherwise the short one does.
  if (saved || engine_.HasAppAreaEraseReason(255)) {
    code = status->UpgradeStatus(report, &answer);
    LOG_PRINT(kComponent, 20,
              "Update wevon upgrade status - PIN(%X to %X), hardware(%X to %X), vendor(%X to %X), apps(%s to %s), "
              "platform(%s to %s), bundle(%s), code(%i), remote(%i), retries(%i), message(%S): result \"%S\"",
              previousPin, outcome.pin, previousHardware, outcome.hardwareId, previousVendor, outcome.vendorId,
              previousApplications.c_str(), targetApplications.c_str(), previousPlatform.c_str(),
              targetPlatform.c_str(), bundle.c_str(), report.code, remote ? 1 : 0, report.retries,
              report.message.c_str(), answer.c_str());
  } else {
    code = status->UpgradeStatusShort(report, &answer);
    LOG_PRINT(kComponent, 20,
              "Update wevon upgrade status - apps(%s), platform(%s), code(%i), remote(%i), retries(%i), "
              "message(%S): result \"%S\"",
              previousApplications.c_str(), previousPlatform.c_str(), report.code, remote ? 1 : 0, report.retries,
              report.message.c_str(), answer.c_str());
  }
  // A failed report is only logged; it changes neither the update's result nor the client's texts.
  if (code != 0) LOG_PRINT(kComponent, 10, "Wevon error encountered: %i", code);
}

// Called only with a saved pin and after a successful update. Leaving early, or a failed wipe,
// does not change that result.
void LoaderRpcServer::EraseOldDevice(RpcResults& results, std::string* resultText) {
  // 1. The old device is looked for from a clean engine.
  if (engine_.GetConnectParams().pin != savedDevice_.pin) DisconnectDevice(RpcParams(), results);
  // 2. Until the user gives up, or the old device is attached.
  const DeviceMonitorFactory& monitors = engine_.GetEnvironment().createDeviceMonitor;
  ConnectParams wanted;
  wanted.kind = ConnectParams::kUsb;
  wanted.pin = savedDevice_.pin;
  ConnectParams found;
  auto ask = [&] {
    return MessageBox(ServerString(kSwitchCaption).c_str(), ServerString(kEraseOldDevice).c_str(), kYesNoQuestion);
  };
  auto attached = [&] {
    // Cleared on each look, so a port found in an earlier round cannot pass for an attached
    // device.
    found = ConnectParams();
    return FindDeviceSerialPort(wanted, &found, monitors) && found.kind == ConnectParams::kUsb;
  };
  // The device is looked for after the answer, so it can be attached while the question is open.
  // An answer other than yes ends the step even when the device is there.
  int answer = ask();
  bool present = attached();
  if (answer != kYes) return;
  // A yes without the device attached asks again, so the wipe below needs both a yes and a device
  // found on USB.
  while (!present) {
    answer = ask();
    present = attached();
    if (answer != kYes) return;
  }
  // 3.
  ConnectParams connection = engine_.GetConnectParams();
  connection.kind = ConnectParams::kUsb;
  connection.port = 0;
  connection.pin = found.pin;
  connection.deviceGuid = found.deviceGuid;
  engine_.SetConnectParams(connection);
  // Dropped before the wipe, so a password held from the earlier connection is not carried over to
  // the old device.
  engine_.SetPassword(nullptr);
  LoaderTaskList tasks;
  engine_.GetOperationTasks(lop_wipe, tasks);
  UpdateTasks(lop_wipe, tasks);
  // A failed wipe only adds a sentence to the result text.
  const int wiped = RunOperation(lop_wipe, 0, Loader::kLaunchStarted, [this] { return engine_.SecurityWipe(); });
  if (wiped != 0) Append(*resultText, ServerString(kOldDeviceNotErased));
  // 4.
  DisconnectDevice(RpcParams(), results);
  // Read again after the disconnect, then cleared of pin and GUID so the engine no longer points
  // at the old device.
  connection = engine_.GetConnectParams();
  connection.pin = 0;
  connection.deviceGuid.clear();
  engine_.SetConnectParams(connection);
}

bool LoaderRpcServer::UpdateDevice(const RpcParams&, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::UpdateDevice");
  trace.Entry();
  // 1.
  UpdateOutcome outcome;
  // Read first, while the engine's configuration still describes the device as it was before the
  // update.
  engine_.GetDeviceConfig().GetOSVersionTexts(&outcome.oldPlatform, &outcome.oldApplications);
  DeviceConfig newConfig;
  OperationResult write;
  outcome.write = &write;
  // A failure here skips the write and the report, but the texts below are still composed from it.
  outcome.result = SetupDeviceConfig(newConfig);
  newConfig.GetOSVersionTexts(&outcome.newPlatform, &outcome.newApplications);
  bool subscriptionFailed = false;
  if (outcome.result == 0) {
    // 3. A configuration without its identity is never written.
    if (!newConfig.GetParameter(DeviceConfig::kHardwareID, &outcome.hardwareId) ||
        !newConfig.GetParameter(DeviceConfig::kVendorID, &outcome.vendorId)) {
      // Leaves with loader result 3 alone: no update texts are set and nothing is reported.
      trace.ExitText("Loader result: %i", 3);
      CTRPC::SetLoaderResult(results, 3);
      return true;
    }
    // A configuration without a pin takes the one of the current connection.
    if (!newConfig.GetParameter(DeviceConfig::kPIN, &outcome.pin)) outcome.pin = engine_.GetConnectParams().pin;
    // 2. The error lines the write logs go to the web service.
    CLoggerSnapshotTaker snapshot(GlobalLogger(), 1, kLogLinesKept);
    LoaderTaskList tasks;
    engine_.GetWriteConfigurationTasks(newConfig, tasks);
    // With no tasks nothing is written; the result stays 0 and the report still goes out.
    if (!tasks.empty()) {
      UpdateTasks(lop_writecfg, tasks);
      // Started right before the write and stopped right after it, so the captured lines belong to
      // the write and not to the steps around it.
      snapshot.Start();
      outcome.result = RunOperation(lop_writecfg, 0, Loader::kLaunchStarted,
                                    [&] { return engine_.WriteConfiguration(newConfig, &write); });
      snapshot.Stop();
      for (int32_t i = 0; i < snapshot.GetLineCount(); ++i)
        if (const char* line = snapshot.GetLine(static_cast<uint32_t>(i))) outcome.capturedLines.push_back(line);
    }
    // 4-6.
    ReportUpdate(outcome, &subscriptionFailed);
  }
  const int result = outcome.result;
  // 8.
  const bool fiveZero = CrossesIntoFiveZero(outcome.oldApplications, outcome.newApplications);
  // 0 gives the success text, 5 the one for a lost connection, and any other result the failure
  // text.
  std::string text = ServerString(result == 0 ? kUpdateSucceeded : result == 5 ? kNoConnection : kUpdateFailed);
  if (fiveZero) text += kSeparator + ServerString(kApplicationsRemoved);
  // 9.
  if (engine_.HasAppDataEraseReason(255) && !engine_.IsActivationRestorable()) {
    // Asked only when application data has a reason to be erased and the activation cannot be
    // restored. An activated device that is also serviced gets both texts; one that is neither
    // leaves the text as it was.
    const bool activated = engine_.IsDeviceActivated();
    if (activated) Append(text, ServerString(kReactivate));
    if (engine_.IsServicedByGathra()) {
      Append(text, ServerString(kGathraReactivation));
      text += kSeparator;
    } else if (activated) {
      text += kSeparator;
    }
  }
  // 10. The old device of a switch.
  if (savedDevice_.pin != 0 && result == 0 && !savedDevice_.applicationsVersion.empty() &&
      ModuleVersion(savedDevice_.applicationsVersion.c_str()).IsAtLeast(ModuleVersion("4.3.0.0")))
    EraseOldDevice(results, &text);
  // 11-12.
  CTRPC::LoaderRpcUpdateResultImpl update;
  // Converted only now so that a sentence added by EraseOldDevice is included. Field 0 is set for
  // every result, field 1 only for a failure, field 2 only when there are warnings.
  update.SetFieldString(0, ToWireText(text).c_str());
  if (result != 0) {
    std::string error;
    const char* kept = engine_.GetSecondaryLogFile();
    // With a secondary log, 4103 gives only the load advice with its path, while 4110 gives the
    // result's own text followed by the restore advice. Result 4200, or a missing log, falls
    // through to the plain text below.
    if (result >= 4100 && result <= 4199 && kept) {
      const platform::MessageInsert path = platform::MessageInsert::Text(kept);
      if (result == 4103 || result == 4104 || result == 4107 || result == 4108)
        error = FormatServerString(kLoadErrorAdvice, {path});
      else
        error = ResultText(result) + kSeparator + FormatServerString(kRestoreAdvice, {path});
    }
    // Also catches a load advice that came back empty because its insert did not match the text.
    if (error.empty()) error = ResultText(result);
    if (!engine_.GetErrorText().empty()) error += kSeparator + engine_.GetErrorText();
    update.SetFieldString(1, ToWireText(error).c_str());
  }
  // 13.
  std::string warnings = engine_.GetWarningsText();
  // A failed subscription shows up as a warning and leaves the result alone.
  if (subscriptionFailed) Append(warnings, ServerString(kNotificationsUnavailable));
  if (!warnings.empty()) {
    // The note on removed applications is repeated here only when there are warnings to show; the
    // main text has it in either case.
    std::string shown = ServerString(kWarningsHead) + kSeparator;
    if (fiveZero) shown += ServerString(kApplicationsRemoved) + kSeparator;
    update.SetFieldString(2, ToWireText(shown + warnings).c_str());
  }
  // 14.
  engine_.finalResult = result;
  const int mode = engine_.GetInvocationMode();
  // The log file is kept for every result but 0 and 6, and in modes 6 and 8 whatever the result.
  if ((result != 0 && result != 6) || mode == 6 || mode == 8) GlobalLogger().RetainLogFile();
  // 15.
  trace.ExitText("Loader result: %i", result);
  CTRPC::SetLoaderResult(results, result);
  update.WriteResults(results, nullptr);
  return true;
}
