// The engine's radio switch: the device's radios go off and on through its
// Java VM.

#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kComponent = "Loader::EnableRadio";
constexpr int kStringTurningOn = 6280;
constexpr int kStringTurningOff = 6279;
constexpr int kJavaVmSwitchTimeoutMs = 15000;

}  // namespace

// Answers 0 when done, 5 without a Java programmer or for a PIN other than the connected one, 9
// when the connection cannot be switched to the Java VM, and 2 when the radio call fails.
int Loader::EnableRadio(uint32_t pin, bool on, uint32_t* radioState) {
  if (!javaProgrammer || pin != CopyConnectParams().pin) return 5;
  if (on) {
    LOG_PRINT(kComponent, 20, "Turning on device 0x%X radio", pin);
  } else {
    // Radios that are already off count as success; radioState then keeps the value the caller put
    // in.
    if (!javaProgrammer->IsRadioOn()) return 0;
    LOG_PRINT(kComponent, 20, "Turning off device 0x%X radio", pin);
  }
  if (connectionKind != kJavaVm && SwitchConnectState(kJavaVm, kJavaVmSwitchTimeoutMs, -1, 0) != 0) return 9;

  const int stringId = on ? kStringTurningOn : kStringTurningOff;
  OnProgressId(stringId, 0, 1);
  uint32_t unused = 0;
  const int answer = javaProgrammer->SetRadioState(on, radioState ? radioState : &unused);
  int result = 0;
  if (answer != 0) {
    if (on)
      LOG_PRINT(kComponent, 1, "Error turning on device radio. Result: %x", answer);
    else
      LOG_PRINT(kComponent, 1, "Error turning off device radio. Result: %x", answer);
    result = 2;
  }
  // The progress step is closed after a failure too, so it does not stay open at 0 of 1.
  OnProgressId(stringId, 1, 1);
  return result;
}
