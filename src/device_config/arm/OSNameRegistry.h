#pragma once
// The process-wide map from hardware id to the display name of the OS
// loaded for that device model: an ARM module made from a file records its
// file name, one made from stored values its given name. Ghost modules and
// ARM modules of a device read it to name themselves. Entries only grow.

#include <cstdint>
#include <optional>
#include <string>

// Sets the name for the id, replacing an earlier one.
void recordOSNameForHardwareId(uint32_t hardwareId, const std::string& name);
// The name for the id, creating an empty entry when there is none.
std::string takeOSNameForHardwareId(uint32_t hardwareId);
// The name for the id, or nothing; never creates an entry.
std::optional<std::string> findOSNameForHardwareId(uint32_t hardwareId);
