/*
 * Holds the values it is given and, in UpdateName, fills an empty name from a source chosen by the
 * hardware id.
 */
#include "device_config/modules/GhostModule.h"

#include "device_config/DeviceConfig.h"
#include "device_config/arm/OSNameRegistry.h"
#include "programmers/licensee/LicenseeOSNames.h"
#include "programmers/modules/RadioImageName.h"

GhostModule::GhostModule(const char* name, const char* version, int significantCount, uint32_t, uint32_t hardwareId,
                         uint32_t size, void* context)
    : hardwareId_(hardwareId), size_(size), context_(context) {
  if (name) name_ = name;
  version_.Assign(version, significantCount);
  valid_ = true;
}

void GhostModule::UpdateName() {
  // A name once set is kept; when a lookup finds nothing the name stays empty and a later call
  // tries again.
  if (!name_.empty()) return;
  if (hardwareId_ != 0 && getDeviceFamilyFromHardwareID(hardwareId_) == 3) {
    name_ = findLicenseeOSName(hardwareId_);
  } else if (hardwareId_ != 0) {
    // The find variant is used because the take variant would add an empty entry for an unknown
    // id.
    if (std::optional<std::string> found = findOSNameForHardwareId(hardwareId_)) name_ = *found;
  } else {
    // Not tied to a device model: the radio software read last.
    name_ = GetRadioImageName();
  }
}
