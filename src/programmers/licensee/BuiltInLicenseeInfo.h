#pragma once
// One licensee, read from its licensee.xml: its id, the hardware ids its
// plug-in serves and the plug-in library's path (bound to the licensee's
// folder, see LicenseePluginPath.h).

#include <cstdint>
#include <set>
#include <string>

#include "programmers/modules/ModuleVersion.h"

class BuiltInLicenseeInfo {
 public:
  // Reads the file; failures are logged and leave the description invalid.
  explicit BuiltInLicenseeInfo(const char* descriptionFile);
  virtual ~BuiltInLicenseeInfo() = default;

  bool SupportsHardware(uint32_t hardwareId) const { return supportedHardware.count(hardwareId) != 0; }

  // Id not 0, a plug-in path and at least one hardware id.
  bool valid = false;
  ModuleVersion version;
  uint32_t id = 0;
  std::string descriptionPath;
  std::string programmerPath;
  // The licensee's vendor list; set only when valid.
  std::string vendorListPath;
  std::set<uint32_t> supportedHardware;
};
