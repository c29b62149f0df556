// Connecting and disconnecting a device, the texts of loader results and
// the cancel request.

#include <string>

#include "device_config/DeviceConfig.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "loader/settings/LoaderSettings.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"
#include "rpc/server/ServerText.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/texts/TaskAndResultTexts.h"

namespace {

constexpr const char* kComponent = "LoaderRpcServer";
constexpr UINT kWarningCaption = 6284;
constexpr UINT kDialUpText = 6285;
// Win32 message box flags: 0x30 for the exclamation icon plus 0x05 for the Retry and Cancel
// buttons. kRetry is the id returned for Retry.
constexpr UINT kRetryCancelExclamation = 0x35;
constexpr int kRetry = 4;
constexpr int kCancelledText = 6315;

std::string Text(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

}  // namespace

// Returns true on each path, even when connecting fails: the outcome travels in the results as the
// loader result, and the return value does not tell it.
bool LoaderRpcServer::ConnectDevice(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::ConnectDevice");
  trace.Entry();
  // 1.
  CTRPC::LoaderRpcConnectionSpecImpl spec;
  // Without a connection spec the engine stays untouched and no loader result is written.
  if (spec.ReadParams(params, nullptr) == 0) return true;
  // 2.
  ConnectParams connection = engine_.GetConnectParams();
  // A port of 1 or more selects a serial connection, so 3 means serial port 3. With 0 or less the
  // device is sought on USB by its pin and GUID. Since the connection starts as a copy of the
  // engine's parameters, a serial one keeps the pin and GUID stored there before.
  const int port = spec.FieldInt(0);
  if (port >= 1) {
    connection.kind = ConnectParams::kSerial;
    connection.port = port;
    connection.baudRate = spec.FieldInt(1);
  } else {
    connection.kind = ConnectParams::kUsb;
    connection.port = 0;
    connection.pin = static_cast<uint32_t>(spec.FieldInt(2));
    const char16_t* guid = spec.FieldString(0);
    connection.deviceGuid = guid ? guid : u"";
  }
  connection.parentWindow = static_cast<uint32_t>(spec.FieldInt(3));
  engine_.SetConnectParams(connection);
  // 3. The password goes to the engine and nowhere else.
  {
    // A missing password is set as an empty one, which replaces whatever an earlier connection
    // left in the engine.
    const char16_t* pwd = spec.FieldString(1);
    WipedText password;
    password.text = ToEngineText(pwd ? pwd : u"");
    engine_.SetPassword(password.text.c_str());
  }
  // 4.
  const DeviceMonitorFactory& monitors = engine_.GetEnvironment().createDeviceMonitor;
  // Without a GUID the device is looked up. The find counts only when its kind and pin match the
  // request, so another attached device cannot lend its GUID.
  if (connection.deviceGuid.empty()) {
    ConnectParams found;
    if (FindDeviceSerialPort(connection, &found, monitors) && found.kind == connection.kind &&
        found.pin == connection.pin) {
      // Only the GUID changes in the engine's parameters. The local copy gets it too, because the
      // modem check and the in-use mark below work from that copy.
      ConnectParams known = engine_.GetConnectParams();
      known.deviceGuid = found.deviceGuid;
      engine_.SetConnectParams(known);
      connection.deviceGuid = found.deviceGuid;
    }
  }
  // 5.
  while (IsDeviceModemEnabled(connection, monitors)) {
    // Each Retry tests the modem again. Any other answer, including the 0 of a client that did not
    // reply, ends the attempt with result 6.
    if (MessageBox(Text(kWarningCaption).c_str(), Text(kDialUpText).c_str(), kRetryCancelExclamation) != kRetry) {
      trace.ExitText("Loader result: %i", 6);
      CTRPC::SetLoaderResult(results, 6);
      return true;
    }
  }
  // 6-7.
  const uint32_t pin = connection.pin;
  const std::u16string guid = connection.deviceGuid;
  // Points into guid, which must therefore stay alive and unchanged until the mark is removed
  // below.
  const char16_t* guidText = guid.empty() ? nullptr : guid.c_str();
  LOG_PRINT(kComponent, 20, "Attempt to connect to device: %X (%s)", pin, ToEngineText(guid).c_str());
  // Must come before the mark is added: IsDeviceInUse returns false for a device this process
  // holds, so afterwards it could no longer notice another loader.
  if (IsDeviceInUse(pin, guidText)) {
    LOG_PRINT(kComponent, 1, "Failed to connect. Device is being loaded by another loader!");
    trace.ExitText("Loader result: %i", 27);
    CTRPC::SetLoaderResult(results, 27);
    return true;
  }
  // 8-10.
  inUse_.Add(pin, guidText);
  LoaderTaskList tasks;
  engine_.GetOperationTasks(lop_connect, tasks);
  UpdateTasks(lop_connect, tasks);
  int result;
  {
    // Set up before the engine starts, so that a completion arriving before Wait is called still
    // finds its waiter.
    OperationWaiters::Waiter waiter(waiters_, OperationWaiterName(lop_connect), 5);
    const int start = engine_.ConnectDevice();
    // Only code 1 brings a completion to wait for; waiting after another code would wait for an
    // operation that never began. Code 0 goes on to the configuration read.
    if (start == 1) {
      result = waiter.Wait();
      // The operation's thread must have ended before the engine is told to disconnect or to read
      // the configuration.
      AwaitOperationThread();
      if (result != 0) engine_.DisconnectDevice();
    } else {
      result = start;  // 0 already connected; 2 and 3 did not start
    }
  }
  // 11.
  if (result == 0) result = ReadDeviceConfig();
  // 12. A device without its identity is not left connected.
  const DeviceConfig& config = engine_.GetDeviceConfig();
  uint32_t hardwareId = 0, vendorId = 0;
  if (result == 0 && (!config.GetParameter(DeviceConfig::kHardwareID, &hardwareId) ||
                      !config.GetParameter(DeviceConfig::kVendorID, &vendorId))) {
    result = 3;
    engine_.DisconnectDevice();
    // Left set, it would make the next ReadDeviceConfig return 0 at once without reading the
    // device.
    configurationRead_ = false;
  }
  // 13.
  if (result == 0) {
    CTRPC::LoaderRpcConnectionResultImpl connected;
    std::string coreVersion;
    config.GetOSVersionTexts(nullptr, &coreVersion);
    connected.SetFieldInt(0, static_cast<int32_t>(hardwareId));
    connected.SetFieldInt(1, static_cast<int32_t>(vendorId));
    connected.SetFieldInt(2, engine_.GetWevonPolicy());
    connected.SetFieldBool(0, engine_.IsServicedByTamber());
    connected.SetFieldBool(1, engine_.IsServicedByGathra());
    connected.SetFieldString(0, ToWireText(coreVersion).c_str());
    connected.WriteResults(results, nullptr);
    if (engine_.IsServicedByTamber()) LOG_PRINT(kComponent, 20, "Device is serviced by Tamber");
    if (engine_.IsServicedByGathra()) LOG_PRINT(kComponent, 20, "Device is serviced by Gathra!");
    if (engine_.HasActiveDwAccount()) LOG_PRINT(kComponent, 20, "Device has an active Dw account");
    if (engine_.GetWevonPolicy() != -1)
      LOG_PRINT(kComponent, 20, "Device IT policy %s wevon", engine_.GetWevonPolicy() == 1 ? "allows" : "disallows");
    if (savedDevice_.pin != 0 && savedDevice_.eligible) engine_.MarkUpgradeEligible();
    LOG_PRINT(kComponent, 20, "Device is %s for software upgrade",
              engine_.GetDeviceConfig().AreServicesPresent() ? "eligible" : "ineligible");
  } else {
    // 14.
    inUse_.Remove(pin, guidText);
  }
  // 15.
  trace.ExitText("Loader result: %i", result);
  CTRPC::SetLoaderResult(results, result);
  return true;
}

// Must run between two devices: a leftover configurationRead_, for one, would let the next device
// pass with the configuration of the last.
void LoaderRpcServer::ClearPerDeviceState() {
  configurationRead_ = false;
  summary_ = SummaryChoices();
  reloadNeeded_ = false;
  pendingSubscriptionKind_ = 0;
  webServiceRefused_ = false;
  pendingSubscriptionEmail_.clear();
}

bool LoaderRpcServer::DisconnectDevice(const RpcParams&, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::DisconnectDevice");
  trace.Entry();
  // 1-2. The engine's answer is always true.
  engine_.DisconnectDevice();
  const int result = 1;
  engine_.SetBackupOtaApplicationsChoice(true);
  // 3.
  if (LoaderPackageDatabase* packages = engine_.GetPackageDatabase()) {
    packages->Clear();
    if (packagedb::PackageDB* database = packagedb::AsDatabase(&packages->Programmers())) {
      const LoaderSettings* settings = GetLoaderSettings();
      const std::string systemVersion = settings ? settings->systemVersion : "";
      // An empty version, or missing settings, is passed as null rather than as an empty text.
      database->SetRequestedVersions(systemVersion.empty() ? nullptr : systemVersion.c_str(), nullptr, nullptr, 0,
                                     0, 0);
    }
  }
  // 4-6.
  ClearPerDeviceState();
  CTRPC::SetLoaderResult(results, result);
  const ConnectParams& connection = engine_.GetConnectParams();
  // The same pair under which ConnectDevice added the mark: it stored a looked-up GUID in the
  // engine too, and an empty one is null in both places.
  inUse_.Remove(connection.pin, connection.deviceGuid.empty() ? nullptr : connection.deviceGuid.c_str());
  return true;
}

bool LoaderRpcServer::GetErrorDescription(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::GetErrorDescription");
  trace.Entry();
  const int code = CTRPC::GetLoaderResultParam(params);
  int id = GetResultStringId(code);
  // Result 6 gets its text here when the table has none. Another code without a text returns no
  // message, yet the call still succeeds.
  if (id == 0 && code == 6) id = kCancelledText;
  if (id != 0) CTRPC::SetLoaderErrorMessage(results, ToWireText(LoadResultText(id)).c_str());
  // Asking for a description has a side effect: the code becomes the value StartServer returns,
  // unless something sets it later.
  engine_.finalResult = code;
  // The log file is kept for failures only, not for success (0) or a cancel (6).
  if (code != 0 && code != 6) GlobalLogger().RetainLogFile();
  return true;
}

// Reached through Peek, as Invoke passes over this method's name. It asks the engine to stop and
// does not wait for the operation to end.
bool LoaderRpcServer::Cancel(const RpcParams&, RpcResults&) {
  LogFuncEntry trace("LoaderRpcServer::Cancel");
  trace.Entry();
  engine_.Cancel();
  engine_.finalResult = 6;
  return false;
}
