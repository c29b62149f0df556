#pragma once
// Stands in for the service control manager's configuration query: a
// service is a systemd unit "<name>.service", and its program is the first
// word of the unit's first ExecStart line.

#include <string>
#include <vector>

namespace platform {

// The folders searched for unit files, in systemd's order of precedence.
// LOADER_SERVICE_UNIT_PATH (folders separated by ':') replaces them.
std::vector<std::string> ServiceUnitFolders();

// The program path of the service's unit in the first folder that has one;
// false for a name that is empty or holds a '/', no unit, or no ExecStart.
bool ServiceProgramPath(const std::string& serviceName, std::string& program,
                        const std::vector<std::string>& folders = ServiceUnitFolders());

// The program of an ExecStart value: the first word, without systemd's
// prefix characters ("-", "@", ":", "+", "!") and without quotes.
std::string ExecStartProgram(const std::string& value);

}  // namespace platform
