#pragma once
// The desktop device manager server over the simulated devices, and the
// one install call that registers both device manager servers.

#include "platform/com/Unknown.h"

namespace platform {

// Before this call, creating either class gives REGDB_E_CLASSNOTREG.
void InstallDeviceManagerServers(REFCLSID deviceManager, REFCLSID usbManager);
void UninstallDeviceManagerServers(REFCLSID deviceManager, REFCLSID usbManager);

HRESULT CreateDesktopDeviceManager(REFIID iid, void** out);

// Where the manager keeps its properties and settings, below
// HKEY_CURRENT_USER.
inline constexpr const char* kDeviceManagerKey = "Software\\Orvanta\\Device Manager";

}  // namespace platform
