/*
 * Reads the loader's switches from the registry at each call, caching nothing; a key or value that
 * cannot be read gives the fallback.
 */
#include "programmers/licensee/LicenseeSettings.h"

#include "foundation/registry/RegKey.h"

namespace {

DWORD ReadSetting(const char* name, DWORD fallback) {
  RegKey key;
  DWORD value = fallback;
  if (key.Open(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", false, win::KEY_READ) &&
      key.QueryDWORD(name, &value))
    return value;
  return fallback;
}

}  // namespace

// Any non-zero number turns isolation on.
bool LicenseePluginIsolation() { return ReadSetting("LicenseePluginIsolation", 1) != 0; }

bool LicenseeAllowOutsidePaths() { return ReadSetting("LicenseeAllowOutsidePaths", 0) != 0; }
