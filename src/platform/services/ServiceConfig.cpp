/*
 * Finds the program behind a systemd service by reading the unit files as plain text.
 * ServiceProgramPath walks the folders in order, ReadExecStart takes the raw value out of a unit's
 * [Service] section, and ExecStartProgram cuts that value down to the program's path. No state is
 * kept between calls, so each query reads the files again.
 */
#include "platform/services/ServiceConfig.h"

#include <fstream>

#include "platform/core/SearchPath.h"

namespace platform {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The first ExecStart value of the unit's [Service] section.
bool ReadExecStart(const std::string& file, std::string& value) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    if (section != "[Service]") continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || Trim(line.substr(0, equals)) != "ExecStart") continue;
    value = Trim(line.substr(equals + 1));
    if (!value.empty()) return true;  // an empty assignment only resets the list
  }
  return false;
}

}  // namespace

std::vector<std::string> ServiceUnitFolders() {
  std::vector<std::string> configured;
  if (ReadSearchPath("LOADER_SERVICE_UNIT_PATH", configured)) return configured;
  return {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system", "/lib/systemd/system",
          "/usr/lib/systemd/system"};
}

// Skips the prefix characters, then blanks, then takes a quoted part or a word. The value -"/opt/a
// b/run" -x gives /opt/a b/run. A quote that is not closed takes the rest of the value, and a
// value of prefixes alone gives an empty string.
std::string ExecStartProgram(const std::string& value) {
  size_t at = 0;
  while (at < value.size() && std::string("-@:+!").find(value[at]) != std::string::npos) ++at;
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  if (at < value.size() && (value[at] == '"' || value[at] == '\'')) {
    const char quote = value[at];
    const size_t end = value.find(quote, at + 1);
    return value.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  const size_t end = value.find_first_of(" \t", at);
  return value.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool ServiceProgramPath(const std::string& serviceName, std::string& program,
                        const std::vector<std::string>& folders) {
  // The name becomes part of a path: it must not leave the unit folders.
  if (serviceName.empty() || serviceName.find('/') != std::string::npos || serviceName[0] == '.') return false;
  // A folder without the unit, or whose unit sets no program line, passes the search on. The first
  // value found decides, even if no program is left in it.
  for (const std::string& folder : folders) {
    std::string value;
    if (!ReadExecStart(folder + "/" + serviceName + ".service", value)) continue;
    program = ExecStartProgram(value);
    return !program.empty();
  }
  return false;
}

}  // namespace platform
