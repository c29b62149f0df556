/*
 * Passes the data steps' requests on to the engine, so those steps depend only on the interface.
 */
#include "loader/engine/data/LoaderStepCalls.h"

#include "foundation/registry/RegKey.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"

int LoaderStepCalls::SwitchConnectState(Loader& engine, int state, uint32_t timeoutMs) {
  // The -1 stands for no forced old state, the 0 for the default progress text.
  return engine.SwitchConnectState(state, static_cast<int>(timeoutMs), -1, 0);
}

int LoaderStepCalls::EnableExternalData(Loader& engine, uint32_t pin, bool enable) {
  return engine.GetExternalDataReception().Enable(pin, enable);
}

bool LoaderStepCalls::DataBackupApplies(Loader& engine) { return engine.DataBackupApplies(); }

void LoaderStepCalls::WriteBackRestoredMarker(Loader& engine) {
  RegKey key(win::HKEY_CURRENT_USER, engine.GetSynchronizeKeyPath().c_str(), true, win::KEY_ALL_ACCESS);
  // A failed write is only logged, since the caller gets no result to act on.
  if (!key.SetDWORD("Restored", engine.GetRestoredValue()))
    LOG_PRINT("Loader", 1, "Cannot write the \"Restored\" marker back");
}
