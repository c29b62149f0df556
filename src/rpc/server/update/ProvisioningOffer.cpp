/*
 * One function joins engine queries with &&, so the first that fails settles the answer. It
 * depends on the erase reasons, so these must be up to date before it is called.
 */
#include "rpc/server/update/ProvisioningOffer.h"

#include "foundation/system/VersionValues.h"
#include "loader/engine/Loader.h"

bool ProvisioningWorthOffering(Loader& engine) {
  const int mode = engine.GetInvocationMode();
  const bool wizardRun = mode == 0 || (mode >= 2 && mode <= 6);
  const uint32_t pin = engine.GetConnectParams().pin;
  return wizardRun && engine.PostwickComponentsAvailable() && engine.IsProvisioningAllowed() &&
         (engine.IsMailProvisioningSwitchOn() || engine.IsMailProvisioningPossible()) &&
         (pin == 0 || IsValidPIN(pin)) && (engine.HasAppDataEraseReason(255) || mode == 6);
}
