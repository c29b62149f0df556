/*
 * Keeps one map from hardware id to OS name for the whole process, behind one lock. A lookup
 * copies the name out under the lock, so a later replacement cannot disturb the caller.
 */
#include "programmers/licensee/LicenseeOSNames.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Modules are made on the package threads while the engine reads names.
std::mutex& NamesLock() {
  static std::mutex lock;
  return lock;
}

std::map<uint32_t, std::string>& Names() {
  static std::map<uint32_t, std::string> names;
  return names;
}

}  // namespace

std::string findLicenseeOSName(uint32_t hardwareId) {
  {
    std::lock_guard<std::mutex> hold(NamesLock());
    auto found = Names().find(hardwareId);
    if (found != Names().end()) return found->second;
  }
  // Eight digits, "_os" and the final zero take at most 12 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%x_os", hardwareId);
  return text;
}

void SetLicenseeOSName(uint32_t hardwareId, const std::string& name) {
  std::lock_guard<std::mutex> hold(NamesLock());
  Names()[hardwareId] = name;
}
