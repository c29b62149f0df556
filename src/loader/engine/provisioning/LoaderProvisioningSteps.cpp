/*
 * Passes the write configuration's four provisioning calls straight on to the engine: two ask
 * whether service books or policy are wanted, two carry out the restoral. It keeps no state.
 */
#include "loader/engine/provisioning/LoaderProvisioningSteps.h"

#include "loader/engine/Loader.h"

bool LoaderProvisioningSteps::IsServiceBookProvisioningRequested(Loader& engine) {
  return engine.IsProvisionRequested();
}

bool LoaderProvisioningSteps::IsITPolicyProvisioningRequested(Loader& engine) {
  return engine.IsPolicyRestoreRequested();
}

int LoaderProvisioningSteps::RestoreServices(Loader& engine, OperationResult& result) {
  return engine.PerformServicesRestoral(result);
}

int LoaderProvisioningSteps::RestoreITPolicy(Loader& engine, OperationResult& result) {
  return engine.PerformPolicyRestoral(result);
}
