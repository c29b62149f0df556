#pragma once
// The engine's service-book and IT policy steps as the write configuration
// reaches them.

#include "loader/engine/EngineSeams.h"

class LoaderProvisioningSteps final : public ProvisioningSteps {
 public:
  bool IsServiceBookProvisioningRequested(Loader& engine) override;
  bool IsITPolicyProvisioningRequested(Loader& engine) override;
  int RestoreServices(Loader& engine, OperationResult& result) override;
  int RestoreITPolicy(Loader& engine, OperationResult& result) override;
};
