// The read-configuration operation: fills deviceConfig from the Java VM,
// the bootrom programmer of the device's family and the radio modem, has
// the service read run and chooses the device package configuration.

#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "logging/clogger/CLogger.h"
#include "programmers/modules/ModuleVersion.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr int kSwitchMs = 15000;


// Only the low byte counts: 0x1205 matches, 0x0512 does not.
bool HasRadioModem(uint32_t hardwareId) { return (hardwareId & 0xFF) == 5; }

}  // namespace

int Loader::ReadConfiguration() {
  if (!IsConnected()) return 5;
  return Launch(lop_readcfg, &Loader::doReadConfig, "Catastrophic error while reading configuration");
}

// Returns 0, 5 when a needed connection fails, 6 when cancelled, or the code from doCachePackages.
// The Java VM is read first because the later bootrom switch changes the connection.
int Loader::doReadConfig() {
  ProgrammerSet& programmers = *environment.programmers;
  deviceConfig.Reset();
  deviceConfig.SetParameter(DeviceConfig::kHardwareID, hardwareId);
  if (vendorIdKnown) deviceConfig.SetParameter(DeviceConfig::kVendorID, vendorId);
  int result = 0;
  // Becomes true only when the Java VM supplied the device identity and the vendor id was already
  // known; otherwise the bootrom is read below.
  bool configurationRead = false;

  if (connectionKind == kJavaVm && javaProgrammer) {
    BeginTask(kTaskReadApplications);
    if (javaProgrammer->ReadConfiguration() == 0) javaProgrammer->FillDeviceConfig(deviceConfig);
    if (abortRequested.load()) return 6;
    deviceConfig.SetParameter(DeviceConfig::kJVMLevel, 1);
    EndTask(kTaskReadApplications);

    // Families other than 2 and 3 have no programmer here and so go on to the bootrom read.
    DeviceProgrammer* identified = deviceFamily == 2 ? armProgrammer : deviceFamily == 3 ? builtInProgrammer : nullptr;
    ModuleVersion version;
    const uint8_t* bootromMetrics = nullptr;
    const uint8_t* osMetrics = nullptr;
    uint32_t bootromLength = 0, osLength = 0;
    if (identified &&
        javaProgrammer->GetDeviceIdentity(&version, &bootromMetrics, &bootromLength, &osMetrics, &osLength) == 0) {
      // With an unknown vendor id the identity is still used, but the task is left to the bootrom
      // read below, which starts and ends it itself.
      if (vendorIdKnown) BeginTask(kTaskReadSystem);
      programmers.SetDeviceIdentity(identified, hardwareId, vendorId, version, bootromMetrics, bootromLength, osMetrics,
                                    osLength);
      identified->GetDeviceConfig(deviceConfig);
      if (deviceFamily == 2 && HasRadioModem(hardwareId)) {
        // The version is only logged, one byte per part: 0x02060051 prints as v2.6.0.81.
        uint32_t radioVersion = 0;
        if (javaProgrammer->GetVandrelVersion(&radioVersion) == 0)
          LOG_PRINT(kComponent, 20, "Vandrel version from JVM: v%d.%d.%d.%d", (radioVersion >> 24) & 0xFF,
                    (radioVersion >> 16) & 0xFF, (radioVersion >> 8) & 0xFF, radioVersion & 0xFF);
        else
          LOG_PRINT(kComponent, 20, "Vandrel version unavailable from JVM");
      }
      if (vendorIdKnown) {
        EndTask(kTaskReadSystem);
        configurationRead = true;
      }
    }
  }

  if (abortRequested.load()) return 6;
  if (connectionKind == kJavaVm) {
    BeginTask(kTaskReadServices);
    environment.seams.serviceConfigReader->doReadServiceConfig(*this);
    EndTask(kTaskReadServices);
  }

  if (!configurationRead) {
    BeginTask(kTaskReadSystem);
    // A failed switch records 5 without returning, so the radio, PIN and package steps still run.
    if (SwitchConnectState(kBootrom, kSwitchMs, -1, 0) != 0 || !activeProgrammer) {
      result = 5;
    } else {
      // Only a cancellation ends the operation; after other results the programmer is still asked
      // for what it has.
      if (activeProgrammer->ReadConfiguration() == kProgrammerCancelled) return 6;
      activeProgrammer->GetDeviceConfig(deviceConfig);
      if (!vendorIdKnown) {
        uint32_t vendor = 0;
        DeviceProgrammer* asked = deviceFamily == 2 ? armProgrammer : deviceFamily == 3 ? builtInProgrammer : nullptr;
        // Vendor 0 stands for a query that failed or had no programmer to ask. It is then marked
        // as known like a real answer.
        if (!asked || programmers.GetVendorID(asked, &vendor) != 0) vendor = 0;
        vendorId = vendor;
        vendorIdKnown = true;
        deviceConfig.SetParameter(DeviceConfig::kVendorID, vendorId);
      }
    }
    EndTask(kTaskReadSystem);
  }

  if (deviceFamily == 1) {
    BeginTask(kTaskReadServices);
    // This test reads deviceConfig, so it has to follow the system read above. The service read
    // may leave the bootrom, hence the switch back afterwards.
    if (deviceConfig.IsBackupRestoreEnabled()) {
      environment.seams.serviceConfigReader->doReadServiceConfig(*this);
      if (SwitchConnectState(kBootrom, kSwitchMs, -1, 0) != 0) {
        LOG_PRINT(kComponent, 20, "Error connecting to bootrom after reading service configuration");
        return 5;
      }
    }
    EndTask(kTaskReadServices);
  }

  if (HasRadioModem(hardwareId)) {
    BeginTask(kTaskReadRadio);
    bool radioRead = false;
    // The tests run left to right, so no switch to the radio is tried unless the connection is
    // still the Java VM.
    if (connectionKind == kJavaVm && SwitchConnectState(kRadioModem, kSwitchMs, -1, 0) == 0 && vandrelProgrammer) {
      vandrelProgrammer->ReadConfiguration();
      radioRead = true;
    }
    // Without a radio read the version is set to 0 before GetDeviceConfig collects the radio's
    // values.
    if (!radioRead) programmers.SetRadioVersionFromJVM(0);
    radioConfigurationRead = true;
    if (vandrelProgrammer) vandrelProgrammer->GetDeviceConfig(deviceConfig);
    SwitchConnectState(kNotConnected, kSwitchMs, -1, 0);
    EndTask(kTaskReadRadio);
  }

  const uint32_t pin = CopyConnectParams().pin;
  uint32_t known = 0;
  // The PIN of the connection only fills a gap; one already in the configuration is kept.
  if (pin != 0 && !deviceConfig.GetParameter(DeviceConfig::kPIN, &known))
    deviceConfig.SetParameter(DeviceConfig::kPIN, pin);

  if (!deviceConfigurationText.empty()) {
    // The same choice as caching packages, for the configuration just read.
    const int chosen = doCachePackages(deviceConfig);
    // A nonzero code replaces an earlier 5, while 0 leaves that 5 standing.
    if (chosen != 0) result = chosen;
  }

  LOG_PRINT(kComponent, 20, "doReadConfig. Result: %X ", result);
  return result;
}
