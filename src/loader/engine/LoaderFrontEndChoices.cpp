// What the front ends read of the engine and the choices they hand it
// besides the operations.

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

bool Loader::IsProvisionRequested() { return environment.seams.provisioning->IsServiceBookProvisioningRequested(*this); }

bool Loader::IsPolicyRestoreRequested() { return environment.seams.provisioning->IsITPolicyProvisioningRequested(*this); }

void Loader::SetProvisionOptions(uint32_t pin, const std::string& itPolicy, const std::string& serviceBooks) {
  provisionPin = pin;
  platform::WipeString(policy);
  platform::WipeString(serviceBook);
  policy = itPolicy;
  serviceBook = serviceBooks;
}
