/*
 * Guards a cache folder with a named lock whose name is derived from the folder, so users of the
 * same folder meet at the same lock. The constructor opens it, Lock waits for it, and Close or the
 * destructor lets go.
 */
#include "packages/providers/CacheDirectoryLock.h"

#include <cstdio>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "logging/clogger/CLogger.h"

namespace {

// Waits have no limit; one line a minute tells that the cache is busy.
constexpr uint32_t kWaitStepMs = 60000;

}  // namespace

std::string cacheLockName(const std::string& folder) {
  // Eight hex digits and the closing zero fit.
  char text[16];
  std::snprintf(text, sizeof text, "%x", sourceKey(folder));
  return text;
}

CacheDirectoryLock::CacheDirectoryLock(const std::string& folder) : folder_(folder) {
  lock_.Open(cacheLockName(folder));
}

CacheDirectoryLock::~CacheDirectoryLock() { Close(); }

bool CacheDirectoryLock::Lock() {
  // A lock that could not be opened fails at once, without waiting.
  if (!lock_.IsOpen()) return false;
  for (uint32_t minutes = 1;; ++minutes) {
    switch (lock_.Acquire(kWaitStepMs)) {
      case platform::LockResult::Acquired:
      // An abandoned lock counts as obtained too.
      case platform::LockResult::Abandoned:
        return true;
      case platform::LockResult::TimedOut:
        LOG_PRINT("CacheDirectoryLock", 10, "Waiting for the cache directory lock of %s (%u min)", folder_.c_str(),
                  minutes);
        break;
      case platform::LockResult::Failed:
        return false;
    }
  }
}

void CacheDirectoryLock::Close() { lock_.Close(); }
