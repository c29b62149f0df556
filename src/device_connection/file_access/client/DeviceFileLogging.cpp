/*
 * Opens the settings key only to learn whether it exists, starts the debug logger in that case,
 * and registers one exit handler that stops it.
 */
#include "device_connection/file_access/client/DeviceFileLogging.h"

#include <atomic>
#include <cstdlib>

#include "foundation/registry/Registry.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogStart.h"

namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Orvanta\\DeviceFileAccess";
std::atomic<bool> g_started{false};
std::atomic<bool> g_exitRegistered{false};

void StopAtExit() {
  if (g_started) DebugLogStop();
}

}  // namespace

bool initialize_device_file_access_logging() {
  g_started = true;
  bool exists = false;
  {
    Registry key(kSettingsKey, false, false);
    exists = key.Open();
    key.Close();
  }
  if (exists) DebugLogStart("QORDeviceFileAccess", kSettingsKey, 0, nullptr, nullptr);
  // Registered after the logger exists, so it runs before the logger's own
  // teardown.
  if (!g_exitRegistered.exchange(true)) std::atexit(StopAtExit);
  return true;
}
