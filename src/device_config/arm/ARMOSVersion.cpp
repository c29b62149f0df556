#include "device_config/arm/ARMOSVersion.h"

#include "logging/clogger/CLogger.h"

namespace {

struct RejectedPackageVersion {
  uint32_t hardwareId;
  const char* packageVersion;
  const char* osVersion;
};

constexpr RejectedPackageVersion kRejectTable[] = {
    {0x80000103, "3.6.0.50", "1.4.53.0"}, {0x80000503, "3.6.0.50", "1.4.53.0"}, {0x80000403, "3.6.0.50", "1.4.53.0"},
    {0x80000103, "3.6.0.51", "1.4.54.0"}, {0x80000503, "3.6.0.51", "1.4.54.0"}, {0x80000403, "3.6.0.51", "1.4.54.0"},
    {0x80000103, "3.6.0.54", "1.4.55.0"}, {0x80000503, "3.6.0.54", "1.4.55.0"}, {0x80000403, "3.6.0.54", "1.4.55.0"},
};

}  // namespace

bool isPackageVersionAccepted(const char* packageVersion, uint32_t hardwareId, const ModuleVersion& osVersion) {
  if (!packageVersion || !*packageVersion) return false;
  const ModuleVersion parsed(packageVersion);
  for (const RejectedPackageVersion& entry : kRejectTable) {
    if (entry.hardwareId != hardwareId) continue;
    // Both sides go through ModuleVersion, so parsed versions are compared and not the characters
    // of the text.
    if (ModuleVersion(entry.osVersion).Compare(osVersion) != ModuleVersion::kEqual) continue;
    if (ModuleVersion(entry.packageVersion).Compare(parsed) != ModuleVersion::kEqual) continue;
    LOG_PRINT("ARMProgrammer", 20, "ARM OS Version: PackageVersion string %s found in reject table", packageVersion);
    return false;
  }
  return true;
}
