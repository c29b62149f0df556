/*
 * Chooses whether a plug-in is reached in this process or through a host, and words the log line
 * for failed calls.
 */
#include "programmers/licensee/LicenseePlugin.h"

#include "logging/clogger/CLogger.h"
#include "programmers/licensee/HostedLicenseePlugin.h"
#include "programmers/licensee/InProcessLicenseePlugin.h"
#include "programmers/licensee/LicenseeSettings.h"

void LogLicenseeFault(const char* component, const char* function) {
  LOG_PRINT(component, 1, "Fatal error occured when calling the Built-In licensee DLL's function %s", function);
}

// A missing export and a fault log the same line; only the returned result tells them apart.
PluginCall LicenseePlugin::Checked(PluginCall result, const char* function) const {
  if (result != PluginCall::kOk) LogLicenseeFault(component_.c_str(), function);
  return result;
}

std::unique_ptr<LicenseePlugin> OpenLicenseePlugin(const std::string& path, std::string* error) {
  // The setting is read at each opening, so a change leaves open plug-ins as they are.
  return OpenLicenseePlugin(path, LicenseePluginIsolation(), error);
}

std::unique_ptr<LicenseePlugin> OpenLicenseePlugin(const std::string& path, bool isolated, std::string* error) {
  if (isolated) return HostedLicenseePlugin::Open(path, error);
  return InProcessLicenseePlugin::Open(path, error);
}
