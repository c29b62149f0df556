#pragma once
// The registration by which the desktop software finds its device manager
// installed: HKEY_CLASSES_ROOT "CLSID\<class id>\LocalServer32", whose
// default value names the server program. The simulator's tool writes it
// whenever it runs, so a program started after it finds a device manager.

namespace platform {

// The class id the desktop device manager is registered under unless a
// setting names another.
inline constexpr const char* kDeviceManagerClassIdText = "{00000000-0000-0000-0000-0000000000D0}";

// Writes the registration; the server is this process's own program file
// when `serverPath` is null. False when the store cannot be written.
bool RegisterDeviceManagerInstallation(const char* classId = kDeviceManagerClassIdText,
                                       const char* serverPath = nullptr);
// Removes it again (tests).
void UnregisterDeviceManagerInstallation(const char* classId = kDeviceManagerClassIdText);

}  // namespace platform
