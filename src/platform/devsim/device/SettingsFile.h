#pragma once
// A small settings file of a device folder: "key = value" lines, blanks
// around both trimmed; lines without "=" are skipped.

#include <string>
#include <utility>
#include <vector>

namespace devsim {

// Empty when the file is missing.
std::vector<std::pair<std::string, std::string>> ReadSettingsFile(const std::string& deviceName,
                                                                  const std::string& fileName);

}  // namespace devsim
