#pragma once
// loader-devsim's commands for serial-boot devices: the preset, the
// settings command and serving the boot code on a pseudo-terminal.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devsim/serialboot/SerialBootSettings.h"

namespace devsim_tool {

inline constexpr const char* kSerialBootPreset = "serial-boot";

// --flash-type and --boot-version of create; false when the option is not
// one of them, *error set for a bad value.
bool SerialBootCreateOption(const std::string& option, const std::string& value, devsim::SerialBootSettings* settings,
                            std::string* error);
// Writes the settings and the memory a new serial-boot device holds.
bool WriteSerialBootPreset(const std::string& name, const devsim::SerialBootSettings& settings, std::string* error);
// serial-boot <name> [set <key> <value>]
int SerialBootCommand(const std::vector<std::string>& args);
// Serves the device's boot code until SIGTERM or SIGINT.
int ServeSerialBoot(const std::string& name, int lock);

}  // namespace devsim_tool
