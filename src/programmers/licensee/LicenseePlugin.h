#pragma once
// One loaded licensee plug-in library, reached either in this process or
// through a host process of its own (the setting "LicenseePluginIsolation").
// Objects the plug-in hands out are opaque handles; every call is guarded
// and says whether it ran, the export is missing or the plug-in faulted.

#include <cstdint>
#include <memory>
#include <string>

#include "licensee/LicenseePluginAbi.h"

// An object of the plug-in (programmer or OS information); 0 is none.
using PluginObject = uint64_t;

enum class PluginCall {
  kOk,
  kMissing,  // the library does not export the function
  kFault,    // an exception, a processor fault in the host, a dead or hung host
};

class LicenseePlugin {
 public:
  virtual ~LicenseePlugin() = default;

  const std::string& Path() const { return path_; }
  // The component that fault lines are logged under.
  void SetLogComponent(const char* component) { component_ = component ? component : ""; }
  // True once the plug-in can no longer be called (its host ended); every
  // call then fails.
  virtual bool IsDead() const { return false; }

  // Not logged on a fault: the caller words that failure itself.
  virtual PluginCall SetGlobalLogger(BuiltInLogger* logger) = 0;
  virtual PluginCall GetDeviceProgrammer(PluginObject* programmer) = 0;
  virtual PluginCall ReleaseDeviceProgrammer(PluginObject programmer) = 0;
  virtual PluginCall GetOSInfo(PluginObject* info) = 0;
  virtual PluginCall ReleaseOSInfo(PluginObject info) = 0;

  // Programmer objects.
  virtual PluginCall Attach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) = 0;
  virtual PluginCall Detach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) = 0;
  virtual PluginCall CheckOSImage(PluginObject programmer, const char* path, bool* suits) = 0;
  virtual PluginCall ClaimsDevice(PluginObject programmer, const char16_t* deviceGuid, bool* claims) = 0;
  virtual PluginCall GetIdentity(PluginObject programmer, BuiltInDeviceIdentity* identity) = 0;
  virtual PluginCall LoadOS(PluginObject programmer, const char* path) = 0;

  // OS information objects.
  virtual PluginCall SetImage(PluginObject info, const char* path) = 0;
  virtual PluginCall IsValid(PluginObject info, bool* valid) = 0;
  virtual PluginCall GetHardwareId(PluginObject info, uint32_t* hardwareId) = 0;
  virtual PluginCall GetImageSize(PluginObject info, uint32_t* size) = 0;
  virtual PluginCall GetKind5Value(PluginObject info, uint32_t* value) = 0;
  virtual PluginCall GetVersion(PluginObject info, uint64_t* version) = 0;

 protected:
  explicit LicenseePlugin(std::string path) : path_(std::move(path)) {}
  // Logs "Fatal error occured when calling the Built-In licensee DLL's
  // function %s" for a missing export or a fault; passes the result on.
  PluginCall Checked(PluginCall result, const char* function) const;

 private:
  std::string path_;
  std::string component_ = "BuiltInLicensee";
};

// Loads the library at `path` (absolute; the file name as it lies in its
// folder) in the mode the settings choose. Null when it cannot be loaded;
// `error` (may be null) then says why.
std::unique_ptr<LicenseePlugin> OpenLicenseePlugin(const std::string& path, std::string* error);
// The same in a given mode.
std::unique_ptr<LicenseePlugin> OpenLicenseePlugin(const std::string& path, bool isolated, std::string* error);

// The fault line every guarded call logs.
void LogLicenseeFault(const char* component, const char* function);
