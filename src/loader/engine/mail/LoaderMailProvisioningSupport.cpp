// Whether the connected device may be provisioned from the mailbox, as far
// as the engine knows it before the device's service read tells which
// enterprise services the device is registered for.

#include "loader/engine/Loader.h"

bool Loader::DeviceSupportsMailProvisioning() {
  if (autoKeyGen) return true;
  return !mailServiceUid.empty();
}
