// The engine's device monitor and programmers, and the connect operation.

#include "device_connection/SerialPorts.h"
#include "device_connection/UsbEnumLock.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/registry/RegKey.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr int kMonitorFailed = 17;
// Seconds. A larger JVMConnectTimeout is cut to this, so a registry value of 900 becomes 600.
constexpr int kMaximumJvmConnectTimeout = 600;
// A Java VM that reports this id is recorded under the id below, and the family lookup then works
// on the replacement.
constexpr uint32_t kJavaVmReplacedHardwareId = 0x80C;
constexpr uint32_t kJavaVmHardwareId = 0x1010400;
constexpr int kJavaVmConnectSeconds = 15;
constexpr int kBootromConnectSeconds = 5;
constexpr uint32_t kSerialSettleMs = 750;


}  // namespace

// Returns 0, or 17 when the monitor can't be created or started. The member deviceMonitor is set
// only once the monitor runs, and the programmers are picked up only after that, so a failure
// leaves both as they were.
int Loader::StartDeviceMonitor() {
  desktop_device_connection::IDeviceMonitor* monitor = nullptr;
  int32_t error = environment.createDeviceMonitor(&monitor);
  if (error != 0 || !monitor) {
    LOG_PRINT(kComponent, 20, "Error creating device monitor. Error: %X", error);
    return kMonitorFailed;
  }
  error = monitor->start_monitor();
  if (error != 0) {
    LOG_PRINT(kComponent, 20, "Error starting device monitor. Error: %X", error);
    // The creation gave this function a reference and deviceMonitor doesn't hold it yet, so it has
    // to be given back here.
    monitor->Release();
    return kMonitorFailed;
  }
  deviceMonitor = monitor;

  ProgrammerSet& programmers = *environment.programmers;
  intelProgrammer = programmers.Intel();
  armProgrammer = programmers.Arm();
  builtInProgrammer = programmers.BuiltIn();
  javaProgrammer = programmers.Java();
  vandrelProgrammer = programmers.Radio();
  // A programmer may be absent from the set, hence the null checks here and before each connection
  // attempt. The Java programmer isn't in this list because it takes its sink through SetSink.
  for (DeviceProgrammer* programmer : {intelProgrammer, armProgrammer, builtInProgrammer, vandrelProgrammer})
    if (programmer) programmer->sink = this;
  if (javaProgrammer) javaProgrammer->SetSink(this);

  ReadEngineSettings();

  environment.seams.backupDriver->set(this);
  USBEnumManager::Initialize();
  // The bookkeeping holds a reference of its own.
  deviceMonitor->AddRef();
  externalDataReception.Attach(this, deviceMonitor);
  return 0;
}

// Sets the defaults first, then lets the user's key and after it the machine's key override them.
// A missing key or value leaves the setting as it stands.
void Loader::ReadEngineSettings() {
  reserve4KBlocks = reserve1KBlocks = -1;
  forceJvmConnect = false;
  jvmConnectTimeout = 120;
  // The order decides who wins. For the two reserve values -1 means not found yet, so the user's
  // value is kept: 8 for the user and 16 for the machine gives 8.
  for (HKEY root : {win::HKEY_CURRENT_USER, win::HKEY_LOCAL_MACHINE}) {
    RegKey key;
    if (!key.Open(root, loaderKey.c_str(), false, win::KEY_READ)) continue;
    DWORD value = 0;
    if (reserve1KBlocks == -1 && key.QueryDWORD("Reserve1KBlocks", &value))
      reserve1KBlocks = static_cast<int>(value);
    if (reserve4KBlocks == -1 && key.QueryDWORD("Reserve4KBlocks", &value))
      reserve4KBlocks = static_cast<int>(value);
    // Either root can turn this on and neither can turn it off again: 0 for the user and 1 for the
    // machine gives true.
    if (!forceJvmConnect && key.QueryDWORD("ForceJVMConnect", &value)) forceJvmConnect = value != 0;
    // The machine's value is read last and wins.
    if (key.QueryDWORD("JVMConnectTimeout", &value))
      jvmConnectTimeout = value > kMaximumJvmConnectTimeout ? kMaximumJvmConnectTimeout : static_cast<int>(value);
  }
  RegKey common;
  DWORD checking = 0;
  // Checking is on only for a value of exactly 1; a missing key, a missing value or another number
  // leaves it off.
  softwareUpdateChecking = common.Open(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common", false, win::KEY_READ) &&
                           common.QueryDWORD("SoftwareUpdateChecking", &checking) && checking == 1;
}

// Returns 0 when already connected and 1 when the operation was launched, which doesn't yet mean
// that a device answered. Any other code comes from Launch.
int Loader::ConnectDevice() {
  if (IsConnected()) return 0;
  int launched = Launch(lop_connect, &Loader::doConnect, "Catastrophic error on initial device connection");
  return launched == kLaunchStarted ? 1 : launched;
}

// An abort takes precedence over used-up password attempts when both are set.
int Loader::InterruptionResult() const {
  if (abortRequested.load()) return 6;
  if (passwordExhausted.load()) return 15;
  return 0;
}

// Finds the selected port among the configured ones and, if it is enabled, disables it and keeps
// its settings for RestoreSerialLink. It reports nothing to doConnect: if the ports can't be
// listed, the connection is tried all the same.
void Loader::CheckSerialLink() {
  const uint32_t port = static_cast<uint32_t>(connectParams.port);
  managed_object_ptr<desktop_device_connection::ISerialPortManager> manager;
  if (environment.createSerialPortManager(&manager) != 0 || !manager) return;
  managed_object_ptr<desktop_device_connection::ISerialPorts> ports;
  if (manager->get_serial_ports(&ports) != 0 || !ports) return;
  for (uint32_t i = 0; i < ports->count(); ++i) {
    managed_object_ptr<desktop_device_connection::ISerialPort> link(ports->item(i));
    if (!link || link->port() != port) continue;
    if (!link->enabled()) return;
    LOG_PRINT(kComponent, 1, "Selected serial port currently enabled. Disabling serial port while loader is active.");
    // Both settings are read before the call that changes the port.
    const int32_t rate = link->speed();
    const bool flag = link->usb_to_serial();
    // Settings already saved are not overwritten while serialLinkChanged is set, so the restore
    // goes back to the first state found.
    if (manager->configure_serial_port(false, port, rate, false) == 0 && !serialLinkChanged) {
      savedSerialPort = port;
      savedSerialRate = rate;
      savedSerialFlag = flag;
      serialLinkChanged = true;
    }
    return;
  }
}

// Does nothing unless CheckSerialLink changed a port. The flag is cleared only on success, so
// after a failure a later call tries again.
void Loader::RestoreSerialLink() {
  if (!serialLinkChanged) return;
  LOG_PRINT(kComponent, 20, "Restoring serial port settings");
  managed_object_ptr<desktop_device_connection::ISerialPortManager> manager;
  int32_t error = environment.createSerialPortManager(&manager);
  // Success without a manager object counts as a failure too and becomes -1 below.
  if (error == 0 && manager) error = manager->configure_serial_port(true, savedSerialPort, savedSerialRate,
                                                                      savedSerialFlag);
  else if (error == 0)
    error = -1;
  if (error != 0) LOG_PRINT(kComponent, 20, "Error restoring serial port settings. %X", error);
  else
    serialLinkChanged = false;
}

// Makes one attempt with one programmer, and on success records the connection kind and the ids.
// The return value only says whether this attempt connected; doConnect goes by IsConnected and
// InterruptionResult instead.
bool Loader::TryBootrom(DeviceProgrammer* programmer, int taskId, const char* name, bool readVendorId) {
  BeginTask(taskId);
  LOG_PRINT(kComponent, 1, "Attempting %s bootrom connection", name);
  bool connected = false;
  if (programmer->Connect(CopyConnectParams(), kBootromConnectSeconds) == 0) {
    connected = true;
    connectionKind = kBootrom;
    LOG_PRINT(kComponent, 1, "%s bootrom connection succeeded", name);
    uint32_t id = 0;
    programmer->GetHardwareID(&id);
    hardwareId = id;
    uint32_t vendor = 0;
    // An unreadable vendor id doesn't undo the connection. It is recorded as 0 and still counts as
    // known, so doConnect writes 0 to the device configuration.
    if (readVendorId && environment.programmers->GetVendorID(programmer, &vendor) != 0) vendor = 0;
    vendorId = readVendorId ? vendor : 0;
    vendorIdKnown = true;
  }
  EndTask(taskId);
  return connected;
}

// Tries the Java VM, then the Intel, ARM and BuiltIn bootroms, until one connects. Returns 0 when
// connected, 5 when nothing answered, 8 when no programmer serves the device's family, and 6 or 15
// when interrupted.
int Loader::doConnect() {
  const ConnectParams params = CopyConnectParams();
  const bool serial = params.kind == ConnectParams::kSerial;
  LOG_PRINT(kComponent, 1, "Attempting connection to %s device", serial ? "serial" : "USB");
  if (serial) {
    LOG_PRINT(kComponent, 1, "Connection attempt details: COM%d", params.port);
  } else if (params.pin != 0) {
    LOG_PRINT(kComponent, 1, "Connection attempt details: PIN 0x%08X", params.pin);
  } else {
    std::string guid(params.deviceGuid.begin(), params.deviceGuid.end());
    LOG_PRINT(kComponent, 1, "Connection attempt details: GUID %s", guid.c_str());
  }

  if (serial) {
    if (portCheck) CheckSerialLink();
    // The pause applies to each serial connection, whether or not a port was disabled just before.
    clock.Sleep(kSerialSettleMs);
  }

  int result = 0;
  // The Java VM is tried only when it is enabled for this engine or forced through the registry.
  if (!IsConnected() && javaProgrammer && (jvmEnabled || forceJvmConnect)) {
    BeginTask(kTaskConnectJavaVm);
    LOG_PRINT(kComponent, 1, "Attempting JVM connection");
    if (javaProgrammer->Connect(CopyConnectParams(), kJavaVmConnectSeconds) == 0) {
      connectionKind = kJavaVm;
      LOG_PRINT(kComponent, 1, "JVM connection succeeded");
      uint32_t id = 0;
      javaProgrammer->GetHardwareID(&id);
      hardwareId = id == kJavaVmReplacedHardwareId ? kJavaVmHardwareId : id;
      uint32_t vendor = 0;
      if (javaProgrammer->GetVendorID(&vendor) != 0) {
        vendor = 0;
        // A missing vendor id is logged for family 2 only; for every family the connection goes on
        // with 0.
        if (getDeviceFamilyFromHardwareID(hardwareId) == 2)
          LOG_PRINT(kComponent, 20, "VendorID unavailable from JVM");
      }
      vendorId = vendor;
      vendorIdKnown = true;
    }
    EndTask(kTaskConnectJavaVm);
  }
  // This is checked even after a successful attempt, so an abort ends the operation before the
  // device configuration and activeProgrammer are filled in.
  if ((result = InterruptionResult()) != 0) return result;

  if (!IsConnected() && intelProgrammer) {
    TryBootrom(intelProgrammer, kTaskConnectIntel, "Intel", false);
    if ((result = InterruptionResult()) != 0) return result;
  }
  // A run that only wipes skips the ARM bootrom.
  if (!IsConnected() && armProgrammer && !wipeOnly) {
    TryBootrom(armProgrammer, kTaskConnectArm, "ARM", true);
    if ((result = InterruptionResult()) != 0) return result;
  }
  if (!IsConnected() && builtInProgrammer) {
    TryBootrom(builtInProgrammer, kTaskConnectBuiltIn, "BuiltIn", true);
    if ((result = InterruptionResult()) != 0) return result;
  }

  if (!IsConnected()) {
    result = 5;
  } else {
    deviceConfig.SetParameter(DeviceConfig::kHardwareID, hardwareId);
    if (vendorIdKnown) deviceConfig.SetParameter(DeviceConfig::kVendorID, vendorId);
    deviceFamily = getDeviceFamilyFromHardwareID(hardwareId);
    // The family of the hardware id picks the programmer, not the attempt that connected: a family
    // 2 device reached through its Java VM still gets the ARM programmer.
    switch (deviceFamily) {
      case 1:
        activeProgrammer = intelProgrammer;
        break;
      case 2:
        activeProgrammer = armProgrammer;
        break;
      case 3:
        activeProgrammer = builtInProgrammer;
        break;
      default:
        activeProgrammer = nullptr;
        break;
    }
    // The pointer is null for an unlisted family and also when the family's programmer is absent.
    result = activeProgrammer ? 0 : 8;
  }
  LOG_PRINT(kComponent, 20, "doConnect. Result: %X ", result);
  return result;
}
