/*
 * Reads a device's settings file whole and returns its pairs in file order, duplicates included,
 * leaving their meaning to the caller.
 */
#include "platform/devsim/device/SettingsFile.h"

#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {
// Carriage returns count as blanks, so files with CRLF line ends read the same.
std::string Trimmed(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> ReadSettingsFile(const std::string& deviceName,
                                                                  const std::string& fileName) {
  std::vector<std::pair<std::string, std::string>> settings;
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(deviceName) / fileName, &text)) return settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    // The first "=" splits the line, so "key = a=b" gives the value "a=b".
    if (eq != std::string::npos) settings.emplace_back(Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
  }
  return settings;
}

}  // namespace devsim
