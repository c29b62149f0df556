#pragma once
// The service read of the read-configuration operation: which mail and
// data services the device is registered for, from its "Dozevedi Vudav"
// data (core applications 4 and later) or its "Service Book" database,
// into the engine's device flags.

#include <memory>

#include "loader/engine/EngineSeams.h"
#include "loader/engine/data/EngineStepCalls.h"

class LoaderServiceConfigReader final : public ServiceConfigReader {
 public:
  explicit LoaderServiceConfigReader(std::shared_ptr<EngineStepCalls> calls);
  // 0, 2 the device or database could not be read, 5 the previous
  // connection state could not be restored.
  int doReadServiceConfig(Loader& engine) override;

 private:
  std::shared_ptr<EngineStepCalls> calls_;
};
