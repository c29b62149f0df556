#pragma once
// Which version an ARM OS goes by: the package version text its metrics
// carry, unless a few early builds whose text is known to be wrong.

#include <cstdint>

#include "programmers/modules/ModuleVersion.h"

// False for a null or empty text, and for a text that the reject table
// names for this hardware id and numeric OS version.
bool isPackageVersionAccepted(const char* packageVersion, uint32_t hardwareId, const ModuleVersion& osVersion);
