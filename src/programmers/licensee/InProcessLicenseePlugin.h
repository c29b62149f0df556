#pragma once
// A licensee plug-in loaded into this process. A C++ exception out of the
// plug-in is caught and counts as a fault; a processor fault in it ends the
// program (see the platform's "Faults").

#include <string>

#include "platform/module/Library.h"
#include "programmers/licensee/LicenseePlugin.h"

class InProcessLicenseePlugin : public LicenseePlugin {
 public:
  // Null when the library cannot be loaded from its folder.
  static std::unique_ptr<InProcessLicenseePlugin> Open(const std::string& path, std::string* error);
  ~InProcessLicenseePlugin() override;

  PluginCall SetGlobalLogger(BuiltInLogger* logger) override;
  PluginCall GetDeviceProgrammer(PluginObject* programmer) override;
  PluginCall ReleaseDeviceProgrammer(PluginObject programmer) override;
  PluginCall GetOSInfo(PluginObject* info) override;
  PluginCall ReleaseOSInfo(PluginObject info) override;
  PluginCall Attach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) override;
  PluginCall Detach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) override;
  PluginCall CheckOSImage(PluginObject programmer, const char* path, bool* suits) override;
  PluginCall ClaimsDevice(PluginObject programmer, const char16_t* deviceGuid, bool* claims) override;
  PluginCall GetIdentity(PluginObject programmer, BuiltInDeviceIdentity* identity) override;
  PluginCall LoadOS(PluginObject programmer, const char* path) override;
  PluginCall SetImage(PluginObject info, const char* path) override;
  PluginCall IsValid(PluginObject info, bool* valid) override;
  PluginCall GetHardwareId(PluginObject info, uint32_t* hardwareId) override;
  PluginCall GetImageSize(PluginObject info, uint32_t* size) override;
  PluginCall GetKind5Value(PluginObject info, uint32_t* value) override;
  PluginCall GetVersion(PluginObject info, uint64_t* version) override;

 private:
  InProcessLicenseePlugin(std::string path, HMODULE library) : LicenseePlugin(std::move(path)), library_(library) {}

  HMODULE library_;
};
