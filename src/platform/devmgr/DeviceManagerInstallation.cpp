/*
 * Writes and removes the registry entry that names a server program for a class id. Registration
 * settles the program path first and touches the registry only once it has one.
 */
#include "platform/devmgr/DeviceManagerInstallation.h"

#include <unistd.h>

#include <string>

#include "platform/registry/Registry.h"

namespace platform {

namespace {

std::string OwnProgram() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length; a failure
  // gives an empty path, which makes the registration fail.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string ClassKey(const char* classId) { return std::string("CLSID\\") + classId; }

}  // namespace

bool RegisterDeviceManagerInstallation(const char* classId, const char* serverPath) {
  if (classId == nullptr) return false;
  const std::string server = serverPath ? std::string(serverPath) : OwnProgram();
  if (server.empty()) return false;
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_CLASSES_ROOT, (ClassKey(classId) + "\\LocalServer32").c_str(), 0, nullptr,
                           win::REG_OPTION_NON_VOLATILE, win::KEY_WRITE, nullptr, &key,
                           nullptr) != win::ERROR_SUCCESS)
    return false;
  LONG status = win::RegSetValueExA(key, "", 0, win::REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                                    static_cast<DWORD>(server.size() + 1));
  win::RegCloseKey(key);
  return status == win::ERROR_SUCCESS;
}

void UnregisterDeviceManagerInstallation(const char* classId) {
  if (classId == nullptr) return;
  // Removes the whole key of the class id with everything below it, not just LocalServer32.
  win::RegDeleteTreeA(win::HKEY_CLASSES_ROOT, ClassKey(classId).c_str());
}

}  // namespace platform
