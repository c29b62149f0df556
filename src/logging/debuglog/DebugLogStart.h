#pragma once
// The start call of the device libraries: configures the debug logger from
// a settings key under HKEY_LOCAL_MACHINE (root 0) or HKEY_CURRENT_USER
// (any other root) and waits until its thread runs; false when it cannot
// start.

#include <cstdint>

class DebugFileNotify;

bool DebugLogStart(const char* identity, const char* keyPath, uint32_t root, const char* debugFilePath,
                   DebugFileNotify* notify);
