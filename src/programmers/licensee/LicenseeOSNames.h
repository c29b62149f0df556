#pragma once
// The process-wide names of licensee OS images by hardware id, filled by
// the modules made from OS image files.

#include <cstdint>
#include <string>

// The name recorded for the id; without one, the id in lower-case
// hexadecimal followed by "_os" (0x8C000F03 gives "8c000f03_os"). Asking
// records nothing.
std::string findLicenseeOSName(uint32_t hardwareId);
// Records (or replaces) the name of the id.
void SetLicenseeOSName(uint32_t hardwareId, const std::string& name);
