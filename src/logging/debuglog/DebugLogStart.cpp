/*
 * Adapts the start call to DebugLogSetup by reducing the numeric root to a flag.
 */
#include "logging/debuglog/DebugLogStart.h"

#include "logging/debuglog/DebugLogConfig.h"

bool DebugLogStart(const char* identity, const char* keyPath, uint32_t root, const char* debugFilePath,
                   DebugFileNotify* notify) {
  return DebugLogSetup(identity, keyPath, root != 0, debugFilePath, notify);
}
