// Moving the connected device between normal mode, its Java VM, its bootrom
// and its radio modem.

#include <string>

#include "device_connection/SerialPorts.h"
#include "foundation/managed/ManagedObject.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"

namespace {

// Component name given to each log call in this file.
constexpr const char* kComponent = "Loader";
constexpr int kStringWaitingForDevice = 6163;
constexpr int kStringReconnectingJvm = 6164;
constexpr int kStringConnectedJvm = 6165;
constexpr int kStringConnectingDevice = 6216;
constexpr int kStringConnectingRadio = 6269;

// Pause between looks at the USB device list in AcquireDeviceIdentity; a timeout of 10000 ms
// therefore allows 20 looks.
constexpr uint32_t kIdentityPollMs = 500;
constexpr int kRestartSettleSteps = 20;
constexpr uint32_t kRestartSettleStepMs = 1000;
// Used after a restart: up to 24 tries with 5 s between them, so 23 pauses or 115 s, on top of the
// 20 s settle wait and the connect time itself.
constexpr int kJavaVmTriesAfterRestart = 24;
constexpr uint32_t kJavaVmTryIntervalAfterRestartMs = 5000;
constexpr int kJavaVmTries = 3;
constexpr uint32_t kJavaVmTryIntervalMs = 1000;
constexpr int kJavaVmConnectSeconds = 15;
constexpr int kBootromConnectSeconds = 15;
constexpr int kRadioTries = 3;
constexpr uint32_t kRadioTryIntervalMs = 1000;
constexpr int kRadioConnectSeconds = 5;

constexpr int32_t kSerialLinkRate = 115200;
constexpr uint32_t kNormalModeStepMs = 2000;
constexpr uint32_t kAfterJavaVmMs = 3000;
constexpr int kAfterArmBootromSteps = 8;
// How long SwitchToNormalMode puts up with failed channel opens, for invocationMode 1 over USB,
// before it asks whether the device is still there.
constexpr uint32_t kForcedLoadGoneAfterMs = 35000;
constexpr int kRestartWaits = 30;
constexpr int kRestartMtpCheckAfter = 4;
constexpr uint32_t kRestartHardwareIdA = 0x4001404;
constexpr uint32_t kRestartHardwareIdB = 0x6001404;

// The backup step's Connect compares against this value as a literal 3 to tell a cancel from a
// failed connection, so the two must change together.
constexpr int kSwitchCancelled = 3;
constexpr int kSwitchFailed = 8;
constexpr int kSwitchDeviceGone = 9;
constexpr int kSwitchSerialRefused = 2;

// For log text only: a character outside ASCII becomes '?', so the result cannot be used to look a
// device up again.
std::string Narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Ignores case for ASCII letters only, so "{ab-1}" equals "{AB-1}". A null first argument matches
// nothing, not even an empty string.
bool SameGuid(const WCHAR* a, const std::u16string& b) {
  if (!a) return false;
  std::u16string left(a);
  if (left.size() != b.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    char16_t x = left[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Leaves the current mode first, then enters the new one. A failure after that point leaves the
// engine not connected, never back in its former mode. Asking for the mode already recorded
// returns 0 at once without touching the device, so a caller that wants a fresh connection must
// switch to kNotConnected first.
int Loader::SwitchConnectState(int newState, int timeoutMs, int forcedOldState, int progressId) {
  if (connectionKind == newState) return 0;
  LOG_PRINT(kComponent, 20, "Switching connect state from %d to %d (timeout %d ms)", connectionKind, newState,
            timeoutMs);
  const bool serial = CopyConnectParams().kind == ConnectParams::kSerial;

  // Kept because connectionKind is overwritten below, while the helpers still need to know where
  // the device comes from to choose their waits.
  int oldState = connectionKind;
  switch (connectionKind) {
    case kDesktopChannel:
      if (deviceConnection) deviceConnection->disconnect();
      // Undoes the ConfigureSerialLink(true) made on the way into normal mode.
      if (serial) ConfigureSerialLink(false);
      break;
    case kJavaVm:
      if (javaProgrammer) javaProgrammer->Disconnect();
      break;
    case kBootrom:
      if (activeProgrammer) activeProgrammer->Disconnect();
      break;
    case kRadioModem:
      if (vandrelProgrammer) vandrelProgrammer->Disconnect();
      break;
    default:
      break;
  }
  // Recorded before anything below can fail, so an early return does not leave a closed connection
  // marked as open.
  connectionKind = kNotConnected;
  // A negative value means no override; zero or above replaces the mode the helpers see, but not
  // the disconnect already done above.
  if (forcedOldState >= 0) {
    LOG_PRINT(kComponent, 20, "Connect switch forcing old state to be %d", forcedOldState);
    oldState = forcedOldState;
  }

  // Must come before the switch, since the connects below read the PIN or GUID that this call may
  // fill in.
  if (!AcquireDeviceIdentity(newState, timeoutMs)) return kSwitchFailed;

  int result = 0;
  switch (newState) {
    case kNotConnected:
      break;
    case kDesktopChannel:
      // A progressId of 0 selects the general connecting text.
      result = SwitchToNormalMode(timeoutMs, oldState, progressId ? progressId : kStringConnectingDevice);
      break;
    case kJavaVm:
      result = SwitchToJavaVm(oldState);
      break;
    case kBootrom:
      if (!activeProgrammer) {
        result = kSwitchFailed;
      } else {
        result = activeProgrammer->Connect(CopyConnectParams(), kBootromConnectSeconds);
        if (result != 0) errorText = activeProgrammer->lastError;
      }
      break;
    case kRadioModem:
      result = SwitchToRadio(oldState);
      break;
    default:
      result = kSwitchFailed;
      break;
  }
  // The new mode is recorded only once its connect has succeeded.
  if (result == 0) connectionKind = newState;
  LOG_PRINT(kComponent, 20, "Switched connect state. Result: %X ", result);
  return result;
}

// Completes the USB parameters by finding the device through the half that is known: the GUID
// yields a missing PIN, the PIN a missing GUID. Other connection kinds and modes that lack nothing
// pass at once. It returns false when the time runs out or there is no device monitor.
bool Loader::AcquireDeviceIdentity(int newState, int timeoutMs) {
  const ConnectParams params = CopyConnectParams();
  if (params.kind != ConnectParams::kUsb) return true;
  // The desktop channel and the Java VM need the PIN, the bootrom and radio modem the GUID. At
  // most one of the two flags can be true, because newState belongs to one group only.
  const bool needPin = params.pin == 0 && (newState == kDesktopChannel || newState == kJavaVm);
  const bool needGuid = params.deviceGuid.empty() && (newState == kBootrom || newState == kRadioModem);
  if (!needPin && !needGuid) return true;

  LOG_PRINT(kComponent, 20, "Acquire device information: PIN:%d GUID:%s", static_cast<int>(params.pin),
            Narrow(params.deviceGuid).c_str());
  // The count adds up the sleeps, not the time spent in the calls: with 1200 ms it looks at 0, 500
  // and 1000, three times. A timeout of 0 never looks and fails.
  for (int waited = 0; deviceMonitor && waited < timeoutMs; waited += static_cast<int>(kIdentityPollMs)) {
    managed_object_ptr<desktop_device_connection::IDevices> devices;
    if (deviceMonitor->get_devices_by_transport(desktop_device_connection::TRANSPORT_USB, &devices) == 0 &&
        devices) {
      for (uint32_t i = 0; i < devices->count(); ++i) {
        managed_object_ptr<desktop_device_connection::IDevice> device(devices->item(i));
        if (!device) continue;
        // connectParams is written under passwordLock, while params stays the copy taken on entry.
        std::lock_guard<std::mutex> hold(passwordLock);
        if (needGuid && device->pin() == params.pin && device->guid()) {
          connectParams.deviceGuid = device->guid();
          return true;
        }
        // A device that still reports PIN 0 is passed over, and polling goes on until it gives a
        // real one.
        if (needPin && device->pin() != 0 && SameGuid(device->guid(), params.deviceGuid)) {
          connectParams.pin = device->pin();
          return true;
        }
      }
    }
    clock.Sleep(kIdentityPollMs);
  }
  LOG_PRINT(kComponent, 1,
            "Device not found. Unable to acquire sufficient information to establish device connection.");
  return false;
}

// Tries the Java VM several times, more patiently when the device comes from the bootrom or the
// radio modem. Progress counts up for the settle wait and then starts again for the tries.
int Loader::SwitchToJavaVm(int oldState) {
  if (!javaProgrammer) return kSwitchFailed;
  int tries = kJavaVmTries;
  uint32_t interval = kJavaVmTryIntervalMs;
  if (oldState == kBootrom || oldState == kRadioModem) {
    // The device restarts into its OS before its Java VM answers.
    for (int second = 1; second <= kRestartSettleSteps; ++second) {
      OnProgressId(kStringWaitingForDevice, second, kRestartSettleSteps);
      clock.Sleep(kRestartSettleStepMs);
    }
    tries = kJavaVmTriesAfterRestart;
    interval = kJavaVmTryIntervalAfterRestartMs;
  }
  for (int attempt = 1; attempt <= tries; ++attempt) {
    OnProgressId(kStringReconnectingJvm, attempt, tries);
    if (javaProgrammer->Connect(CopyConnectParams(), kJavaVmConnectSeconds) == 0) {
      LOG_PRINT(kComponent, 20, "Connected to JVM on try %d of %d", attempt, tries);
      // Sends the full count, so the progress is complete even when an early try succeeds.
      OnProgressId(kStringConnectedJvm, tries, tries);
      return 0;
    }
    // No pause follows the last try, as nothing is left to wait for.
    if (attempt < tries) clock.Sleep(interval);
  }
  errorText = javaProgrammer->LastError();
  LOG_PRINT(kComponent, 1, "Failed to connect to JVM (%d tries)", tries);
  return kSwitchFailed;
}

// Like SwitchToJavaVm, but only a device coming from the bootrom gets the 20 s settle wait, and
// the number of tries is the same in both cases.
int Loader::SwitchToRadio(int oldState) {
  if (!vandrelProgrammer) return kSwitchFailed;
  if (oldState == kBootrom) {
    for (int second = 1; second <= kRestartSettleSteps; ++second) {
      OnProgressId(kStringWaitingForDevice, second, kRestartSettleSteps);
      clock.Sleep(kRestartSettleStepMs);
    }
  }
  int result = kSwitchFailed;
  for (int attempt = 1; attempt <= kRadioTries; ++attempt) {
    LOG_PRINT(kComponent, 20, "Connecting to Vandrel: try %d of %d", attempt, kRadioTries);
    result = vandrelProgrammer->Connect(CopyConnectParams(), kRadioConnectSeconds);
    if (result == 0) {
      OnProgressId(kStringConnectingRadio, kRadioTries, kRadioTries);
      return 0;
    }
    OnProgressId(kStringConnectingRadio, attempt, kRadioTries);
    if (attempt < kRadioTries) clock.Sleep(kRadioTryIntervalMs);
  }
  errorText = vandrelProgrammer->lastError;
  // Passes on the programmer's code from the last try, where SwitchToJavaVm returns the general
  // failure code.
  return result;
}

// Turns the serial link for the configured port on or off. Returns 0 on success; a manager that is
// missing although its creation reported no error becomes -1, so callers can test for non-zero
// alone.
int32_t Loader::ConfigureSerialLink(bool enable) {
  managed_object_ptr<desktop_device_connection::ISerialPortManager> manager;
  int32_t error = environment.createSerialPortManager(&manager);
  if (error != 0 || !manager) return error != 0 ? error : -1;
  return manager->configure_serial_port(enable, static_cast<uint32_t>(CopyConnectParams().port), kSerialLinkRate,
                                        false);
}

// Waits for the device to appear in normal mode and opens its desktop channel. All phases draw on
// one budget: step counts what is used, steps is the limit and also the progress range. On success
// deviceConnection holds the open channel and the backup driver has been given it.
int Loader::SwitchToNormalMode(int timeoutMs, int oldState, int progressId) {
  const int32_t processTimeout = environment.deviceConnectionTimeout();
  // The environment's timeout can only lengthen the caller's, never shorten it.
  if (processTimeout > timeoutMs) {
    timeoutMs = processTimeout;
    LOG_PRINT(kComponent, 20, "Updated timeout %d ms", timeoutMs);
  }
  // One step for each full 1000 ms: 180000 gives 180. Zero or a negative timeout gives none, and
  // the connect loop does not run.
  int steps = timeoutMs > 0 ? timeoutMs / 1000 : 0;
  int step = 0;
  // Clears a cancel left from an earlier operation, which would otherwise end this one at its
  // first check.
  abortRequested.store(false);

  if (oldState == kJavaVm) {
    clock.Sleep(kAfterJavaVmMs);
  } else if (oldState == kBootrom && deviceFamily == 2) {
    // The limit grows by the same eight steps this wait uses up, so the connect loop keeps its
    // full share: 180 becomes 188, and 180 remain afterwards.
    steps += kAfterArmBootromSteps;
    for (int i = 0; i < kAfterArmBootromSteps; ++i) {
      if (abortRequested.load()) return kSwitchCancelled;
      ++step;
      OnProgressId(progressId, step, steps);
      clock.Sleep(kNormalModeStepMs);
    }
  }

  const bool serial = CopyConnectParams().kind == ConnectParams::kSerial;
  const uint32_t transport =
      serial ? desktop_device_connection::TRANSPORT_SERIAL : desktop_device_connection::TRANSPORT_USB;
  // Applies to two hardware IDs, and only once a load has started. The flag lets the restart wait
  // happen once in this call.
  bool restartWaitPending = loadStarted && (hardwareId == kRestartHardwareIdA || hardwareId == kRestartHardwareIdB);

  if (serial) {
    if (ConfigureSerialLink(true) != 0) return kSwitchSerialRefused;
    const uint32_t port = static_cast<uint32_t>(CopyConnectParams().port);
    // Over serial the PIN is learned from the device whose serial_port property equals the
    // configured port. The steps spent here are taken from the connect loop's budget.
    while (CopyConnectParams().pin == 0 && step < steps) {
      if (abortRequested.load()) return kSwitchCancelled;
      ++step;
      OnProgressId(progressId, step, steps);
      managed_object_ptr<desktop_device_connection::IDevices> devices;
      if (deviceMonitor &&
          deviceMonitor->get_devices_by_transport(desktop_device_connection::TRANSPORT_SERIAL, &devices) == 0 &&
          devices) {
        for (uint32_t i = 0; i < devices->count(); ++i) {
          managed_object_ptr<desktop_device_connection::IDevice> device(devices->item(i));
          uint32_t devicePort = 0;
          if (device && device->extended_property(u"serial_port", &devicePort) == 0 && devicePort == port) {
            std::lock_guard<std::mutex> hold(passwordLock);
            connectParams.pin = device->pin();
            // Leaves only the device list; the outer loop tests the PIN again, so a device that
            // reported 0 is looked for once more.
            break;
          }
        }
      }
      clock.Sleep(kNormalModeStepMs);
    }
  }

  // Taken after the waits above, so the 35 s limit covers only the connect loop.
  const uint32_t stepsBegan = clock.TickCount();
  while (step < steps) {
    if (abortRequested.load()) return kSwitchCancelled;
    ++step;
    OnProgressId(progressId, step, steps);
    const uint32_t pin = CopyConnectParams().pin;
    managed_object_ptr<desktop_device_connection::IDevice> device;
    if (!deviceMonitor || deviceMonitor->get_device(pin, transport, &device) != 0 || !device) {
      clock.Sleep(kNormalModeStepMs);
      continue;
    }
    // The channel of an earlier attempt is released before open_channel writes a new pointer over
    // it.
    if (deviceConnection) {
      deviceConnection->Release();
      deviceConnection = nullptr;
    }
    ResetDesktopPasswordMark();
    if (device->open_channel(this, &deviceConnection) != 0 || !deviceConnection) {
      deviceConnection = nullptr;
      clock.Sleep(kNormalModeStepMs);
      // Reached only after a failed open. If a second lookup no longer finds the device, the call
      // ends with 9 instead of using up the remaining steps.
      if (invocationMode == 1 && !serial && clock.TickCount() - stepsBegan >= kForcedLoadGoneAfterMs) {
        managed_object_ptr<desktop_device_connection::IDevice> again;
        if (deviceMonitor->get_device(pin, transport, &again) != 0 || !again) {
          LOG_PRINT(kComponent, 1, "Switch to device connect failed. Device not found");
          return kSwitchDeviceGone;
        }
      }
      continue;
    }
    // The first channel opened may belong to a device that is about to restart, so it is closed,
    // the restart is waited for, and the loop opens a new one.
    if (restartWaitPending) {
      deviceConnection->disconnect();
      deviceConnection->Release();
      deviceConnection = nullptr;
      WaitForDeviceRestart(steps, step, progressId);
      restartWaitPending = false;
      continue;
    }
    OnProgressId(progressId, steps, steps);
    // The driver works on this connection, so it is handed over before success is reported.
    environment.seams.backupDriver->set_connection(deviceConnection);
    return 0;
  }
  if (serial) ConfigureSerialLink(false);
  return kSwitchFailed;
}

// Waits until the device detaches, is found in MTP mode, or 30 waits of 2 s have passed. It
// reports no result; the caller goes on with its loop either way.
void Loader::WaitForDeviceRestart(int& steps, int& step, int progressId) {
  const uint32_t pin = CopyConnectParams().pin;
  const uint32_t transport = CopyConnectParams().kind == ConnectParams::kSerial
                                 ? desktop_device_connection::TRANSPORT_SERIAL
                                 : desktop_device_connection::TRANSPORT_USB;
  // Looks the device up anew on each call; a missing monitor or a failed lookup counts as
  // detached.
  auto attached = [&] {
    managed_object_ptr<desktop_device_connection::IDevice> device;
    return deviceMonitor && deviceMonitor->get_device(pin, transport, &device) == 0 && device &&
           device->is_attached();
  };
  LOG_PRINT(kComponent, 20, "TCW: Start process.");
  for (int waits = 0; waits < kRestartWaits && attached(); ++waits) {
    // Raising the limit without raising step means this wait costs the caller none of its tries.
    ++steps;
    OnProgressId(progressId, step, steps);
    // Seconds left at 2 s a wait: 60 on the first pass, 2 on the last.
    LOG_PRINT(kComponent, 20, "TCW: Wait remaining. %d", 2 * (kRestartWaits - waits));
    clock.Sleep(kNormalModeStepMs);
    // Asked once, after the fourth wait or 8 s. A device already in MTP mode ends the wait even
    // though it is still attached.
    if (waits + 1 == kRestartMtpCheckAfter) {
      LOG_PRINT(kComponent, 20, "TCW: Check device MTP state");
      if (IsDeviceInMtpMode(pin)) {
        LOG_PRINT(kComponent, 20, "TCW: Device already in MTP mode.");
        break;
      }
    }
  }
  LOG_PRINT(kComponent, 20, "TCW: Process Complete.  Device: %s", attached() ? "attached" : "detached");
}
