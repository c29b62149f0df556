// What the front ends read of the engine and the choices they hand it
// besides the operations.

#include "foundation/system/VersionValues.h"
#include "loader/engine/Loader.h"
#include "platform/core/Wipe.h"

namespace {

// Damaged applications: the device's data cannot be backed up.
constexpr uint32_t kDamagedApplicationsReason = 0x04;

}  // namespace

LoaderSink* Loader::GetSink() {
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  return sink;
}

bool Loader::IsBackupPossible() const {
  return backupMode != 1 && !HasAppAreaEraseReason(kDamagedApplicationsReason) &&
         deviceConfig.IsBackupRestoreEnabled();
}

namespace {

bool IsWizardRun(int mode) { return mode == 0 || (mode >= 2 && mode <= 6); }

}  // namespace

uint32_t Loader::ConnectionPin() {
  std::lock_guard<std::mutex> hold(passwordLock);
  return connectParams.pin;
}

bool Loader::CanProvisionFromMailConnector() {
  if (!PostwickComponentsAvailable()) return false;
  const uint32_t pin = ConnectionPin();
  return IsWizardRun(invocationMode) && provision && (mailProvisioningSwitch || mailProvisioningPossible) &&
         (pin == 0 || IsValidPIN(pin));
}

bool Loader::ShouldOfferProvisioning() {
  const uint32_t pin = ConnectionPin();
  return CanProvisionFromMailConnector() && (HasAppDataEraseReason(255) || invocationMode == 6) &&
         (mailProvisioningSwitch || mailProvisioningPossible) && (pin == 0 || IsValidPIN(pin));
}
