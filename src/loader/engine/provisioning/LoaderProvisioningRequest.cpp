// Whether a loaded device is to get service books and IT policy, and the
// provisioning data of the front end or the RPC client.

#include <string>

#include "loader/engine/Loader.h"
#include "loader/engine/provisioning/ProvisioningText.h"
#include "platform/core/Wipe.h"

// The old texts are wiped before the new ones replace them, as they may carry keys. A null text is
// stored as empty.
void Loader::SetProvisionOptions(uint32_t mailServerDevicePin, const char* policyText, const char* serviceBookText) {
  mailServerPin = mailServerDevicePin;
  platform::WipeString(policy);
  platform::WipeString(serviceBook);
  policy = policyText ? policyText : "";
  serviceBook = serviceBookText ? serviceBookText : "";
}

// More than a query: in mode 7 without a text it asks the front end and stores the answer in
// policy, serviceBook, mailServerPin and newKeyPending. IsPolicyRestoreRequested reads that
// policy, so it depends on this having run first in that case.
bool Loader::IsProvisionRequested() {
  // 1.
  if (deviceConfig.HardwareIdLowByteIs8()) return false;
  // 2.
  if (invocationMode != 7 && serviceBook.empty() && desktopComm.empty()) return false;
  // 3.
  if (invocationMode == 8 && provision && autoKeyGen) return true;
  // 4.
  if (!HasAppDataEraseReason(255) && !DataBackupApplies()) return false;
  // 5.
  if (invocationMode == 7 && serviceBook.empty()) {
    LoaderProvisionOptions options;
    bool answered = false;
    const uint32_t pin = CopyConnectParams().pin;
    WithSink([&](LoaderSink& front) { answered = front.GetProvisionOptions(pin, 0, nullptr, 0, autoKeyGen, &options); });
    if (answered) {
      SetProvisionOptions(options.mailServerPin, options.policyText.c_str(), options.serviceBookText.c_str());
      newKeyPending = options.usePendingKey;
    }
    // Wiped whether or not there was an answer; the engine holds its own copies by now.
    options.Wipe();
  }
  // 6.
  if (serviceBook.empty()) return false;
  // 7.
  if (autoKeyGen) return true;
  uint32_t devicePin = 0;
  if (!deviceConfig.GetParameter(DeviceConfig::kPIN, &devicePin) || devicePin == 0) return true;
  if (mailServerPin != 0 && mailServerPin != devicePin) return false;
  uint32_t textPin = 0;
  // The text must name the connected device, so one for 0x2100000B is refused on 0x2100000A.
  return ProvisioningTextPin(serviceBook, &textPin) && textPin == devicePin;
}

bool Loader::IsPolicyRestoreRequested() {
  if (deviceConfig.HardwareIdLowByteIs8() || policy.empty()) return false;
  if (invocationMode == 8 && provision && autoKeyGen) return true;
  if (!HasAppDataEraseReason(255) && !DataBackupApplies()) return false;
  uint32_t devicePin = 0;
  // The PIN check applies only when the device's PIN is known and not 0; otherwise the text is
  // accepted as it is.
  if (deviceConfig.GetParameter(DeviceConfig::kPIN, &devicePin) && devicePin != 0) {
    uint32_t textPin = 0;
    if (!ProvisioningTextPin(policy, &textPin) || textPin != devicePin) return false;
  }
  return true;
}
