// TEMP-K45A: stands in for the connection switch, the load-problem texts
// and the package configuration choice until they land; replaced on merge.
#include <memory>
#include <string>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"

namespace {
constexpr const char* kComponent = "Loader";
std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}
}  // namespace

int Loader::SwitchConnectState(int newState, int timeoutMs, int forcedOldState, int progressStringId) {
  // Already being in the wanted state counts as success, and the device is not touched.
  if (connectionKind == newState) return 0;
  LOG_PRINT(kComponent, 20, "Switching connect state from %d to %d (timeout %d ms)", connectionKind, newState,
            timeoutMs);
  int oldState = connectionKind;
  switch (oldState) {
    case kDesktopChannel:
      if (deviceConnection) deviceConnection->disconnect();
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
  // Set before the new connection is tried, so a failed switch leaves the engine not connected and
  // not in its old state.
  connectionKind = kNotConnected;
  if (forcedOldState >= 0) {
    LOG_PRINT(kComponent, 20, "Connect switch forcing old state to be %d", forcedOldState);
    // Comes after the real disconnect, so it affects only the start-up waits and the number of
    // tries chosen below.
    oldState = forcedOldState;
  }
  const int progressId = progressStringId ? progressStringId : 6216;
  int result = 0;
  // Gives a restarting device 20 seconds, moving the progress once a second.
  auto waitForStart = [&] {
    for (int i = 1; i <= 20; ++i) {
      OnProgressId(6163, i, 20);
      clock.Sleep(1000);
    }
  };
  switch (newState) {
    case kNotConnected:
      break;
    case kJavaVm: {
      const bool slow = oldState == kBootrom || oldState == kRadioModem;
      if (slow) waitForStart();
      // Coming from the bootrom or radio modem, the device is still starting, hence more tries and
      // longer pauses: 24 tries have 23 pauses of 5 seconds, 115 seconds on top of the first wait
      // and the connects themselves. Otherwise it is 3 tries one second apart.
      const int tries = slow ? 24 : 3;
      result = 8;
      // Without a programmer the loop does not run and the 8 set above stands.
      for (int attempt = 1; attempt <= tries && javaProgrammer; ++attempt) {
        if (attempt > 1) clock.Sleep(slow ? 5000 : 1000);
        OnProgressId(6164, attempt, tries);
        if (javaProgrammer->Connect(CopyConnectParams(), 15) == 0) {
          LOG_PRINT(kComponent, 20, "Connected to JVM on try %d of %d", attempt, tries);
          OnProgressId(6165, tries, tries);
          result = 0;
          break;
        }
      }
      if (result != 0) {
        if (javaProgrammer) errorText = javaProgrammer->LastError();
        LOG_PRINT(kComponent, 20, "Failed to connect to JVM (%d tries)", tries);
      }
      break;
    }
    case kBootrom:
      if (!activeProgrammer) {
        result = 8;
      } else {
        result = activeProgrammer->Connect(CopyConnectParams(), 15);
        if (result != 0) errorText = activeProgrammer->lastError;
      }
      break;
    case kRadioModem:
      // Here only the bootrom calls for the start-up wait.
      if (oldState == kBootrom) waitForStart();
      result = 8;
      for (int attempt = 1; attempt <= 3 && vandrelProgrammer; ++attempt) {
        if (attempt > 1) clock.Sleep(1000);
        LOG_PRINT(kComponent, 20, "Connecting to Vandrel: try %d of %d", attempt, 3);
        result = vandrelProgrammer->Connect(CopyConnectParams(), 5);
        // A success fills the bar at once, whichever try it was.
        OnProgressId(6269, result == 0 ? 3 : attempt, 3);
        if (result == 0) break;
      }
      if (result != 0 && vandrelProgrammer) errorText = vandrelProgrammer->lastError;
      break;
    case kDesktopChannel: {
      // One step per full second of the timeout: 15000 gives 15 steps, and anything below 1000
      // gives none, which leaves the result at 8.
      const int steps = timeoutMs / 1000;
      // An abort left over from an earlier operation would otherwise end the search at its first
      // step. One raised from here on gives 3.
      abortRequested.store(false);
      result = 8;
      for (int step = 0; step < steps; ++step) {
        if (abortRequested.load()) {
          result = 3;
          break;
        }
        OnProgressId(progressId, step + 1, steps);
        managed_object_ptr<desktop_device_connection::IDevice> device;
        if (!deviceMonitor ||
            deviceMonitor->get_device(CopyConnectParams().pin, desktop_device_connection::TRANSPORT_USB, &device) !=
                0 ||
            !device) {
          clock.Sleep(2000);
          continue;
        }
        // The previous channel's reference is given up before open_channel writes a new pointer
        // over it.
        if (deviceConnection) {
          deviceConnection->Release();
          deviceConnection = nullptr;
        }
        if (device->open_channel(this, &deviceConnection) != 0 || !deviceConnection) {
          deviceConnection = nullptr;
          clock.Sleep(2000);
          continue;
        }
        // The backup driver has to be handed the new channel, because the one it had has just been
        // released.
        environment.seams.backupDriver->set_connection(deviceConnection);
        result = 0;
        break;
      }
      break;
    }
    default:
      result = 8;
      break;
  }
  // The state changes only on success; after an error it remains kNotConnected.
  if (result == 0) connectionKind = newState;
  LOG_PRINT(kComponent, 20, "Switched connect state. Result: %X ", result);
  return result;
}

std::string Loader::GetStepErrorStringId(LoadProblem& problem) {
  // The text is stored in the problem itself, so a second call returns it without loading the
  // strings again.
  if (!problem.text.empty()) return problem.text;
  switch (problem.kind) {
    case 1:
    case 7:
    case 13:
      problem.text = Text(6188);
      break;
    case 5:
      problem.text = Text(6192) + "\n\n" + Text(6194);
      break;
    case 6:
      problem.text = Text(6193) + "\n\n" + Text(6194);
      break;
    // Other kinds keep an empty text, which callers have to expect.
    default:
      break;
  }
  return problem.text;
}

int Loader::ChooseDevicePackageConfiguration(DeviceConfig& config) {
  BeginTask(16);
  uint32_t flash = 0;
  config.GetParameter(DeviceConfig::kFlashSizeKB, &flash);
  DevicePackageConfiguration* chosen = nullptr;
  int result = 0;
  // The match only proves that a configuration exists for this hardware, flash size and text. The
  // object belongs to this method, is deleted at once, and nothing of it reaches the caller.
  if (getDevicePackageConfiguration(hardwareId, flash, deviceConfigurationText, &chosen) && chosen) {
    delete chosen;
  } else {
    LOG_PRINT(kComponent, 1, "No valid configuration found for connected device type.");
    errorText = Text(6412);
    result = 7;
  }
  EndTask(16);
  return result;
}

void Loader::ReenableExternalData() {}

// Does the same disconnect as SwitchConnectState but without a new state to go to. The desktop
// channel pointer stays set; SwitchConnectState releases it before opening the next one.
bool Loader::DisconnectDevice() {
  switch (connectionKind) {
    case kDesktopChannel:
      if (deviceConnection) deviceConnection->disconnect();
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
  connectionKind = kNotConnected;
  return true;
}
