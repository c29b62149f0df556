#include "loader/engine/data/LoaderStepCalls.h"

#include "foundation/registry/RegKey.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"

int LoaderStepCalls::SwitchConnectState(Loader& engine, int state, uint32_t timeoutMs) {
  return engine.SwitchConnectState(state, static_cast<int>(timeoutMs), -1, 0);
}

int LoaderStepCalls::EnableExternalData(Loader& engine, uint32_t, bool enable) {
  // The engine keeps what it turned off per device; giving it back is
  // all it offers from outside.
  if (enable) engine.ReenableExternalData();
  return 0;
}

bool LoaderStepCalls::DataBackupApplies(Loader& engine) { return engine.DataBackupApplies(); }

void LoaderStepCalls::WriteBackRestoredMarker(Loader& engine) {
  RegKey key(win::HKEY_CURRENT_USER, engine.GetSynchronizeKeyPath().c_str(), true, win::KEY_ALL_ACCESS);
  if (!key.SetDWORD("Restored", engine.GetRestoredValue()))
    LOG_PRINT("Loader", 1, "Cannot write the \"Restored\" marker back");
}
