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

