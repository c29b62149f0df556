#pragma once
// The data steps' engine calls, made on the engine itself.

#include "loader/engine/data/EngineStepCalls.h"

class LoaderStepCalls final : public EngineStepCalls {
 public:
  int SwitchConnectState(Loader& engine, int state, uint32_t timeoutMs) override;
  int EnableExternalData(Loader& engine, uint32_t pin, bool enable) override;
  bool DataBackupApplies(Loader& engine) override;
  void WriteBackRestoredMarker(Loader& engine) override;
};
