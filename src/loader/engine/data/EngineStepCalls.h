#pragma once
// The engine calls that the data backup, the data restoral and the service
// read make into the connection and write-configuration parts of the
// engine, reached through one interface so that those steps can be run on
// their own.

#include <cstdint>

class Loader;

class EngineStepCalls {
 public:
  virtual ~EngineStepCalls() = default;
  // Moves the device to connection state `state` (no forced old state, the
  // default progress text): 0 switched, else the failure.
  virtual int SwitchConnectState(Loader& engine, int state, uint32_t timeoutMs) = 0;
  // Stops (false) or gives back (true) the device's external data.
  virtual int EnableExternalData(Loader& engine, uint32_t pin, bool enable) = 0;
  // Whether a data backup applies to the running write configuration.
  virtual bool DataBackupApplies(Loader& engine) = 0;
  // Writes the saved "Restored" marker value back.
  virtual void WriteBackRestoredMarker(Loader& engine) = 0;
};
