/*
 * Fills the registry key of the first processor from /proc/cpuinfo and uname.
 * EnsureProcessorRegistry does nothing when the key can be opened; otherwise it has ParseCpuInfo
 * pick the fields out of the text and writes them as values. Once created, the key makes later
 * calls return early for as long as it exists.
 */
#include "platform/procinfo/ProcessorRegistry.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/registry/Registry.h"

namespace platform {

namespace {

// The value after "name<blanks>:" on a line of the first processor block.
std::string Field(const std::string& cpuinfo, const std::string& name) {
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) break;  // end of the first processor
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // The whole key is compared after its padding is cut, so "model" does not match the "model
    // name" line.
    if (key != name) continue;
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return {};
}

// The size passed includes the terminating null byte: a 12-character vendor is stored as 13 bytes.
void SetString(HKEY key, const char* name, const std::string& value) {
  win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
}

}  // namespace

ProcessorDescription ParseCpuInfo(const std::string& cpuinfo, const std::string& architecture) {
  ProcessorDescription description;
  description.vendor = Field(cpuinfo, "vendor_id");
  description.name = Field(cpuinfo, "model name");
  const std::string family = Field(cpuinfo, "cpu family");
  const std::string model = Field(cpuinfo, "model");
  const std::string stepping = Field(cpuinfo, "stepping");
  // Where cpuinfo has no "cpu family" line, the identifier is the architecture alone.
  description.identifier = architecture;
  if (!family.empty())
    description.identifier += " Family " + family + " Model " + model + " Stepping " + stepping;
  const std::string megahertz = Field(cpuinfo, "cpu MHz");
  // Adding 0.5 before the cast rounds to the nearest whole number: 2399.998 becomes 2400, not
  // 2399.
  if (!megahertz.empty()) description.megahertz = static_cast<unsigned>(std::strtod(megahertz.c_str(), nullptr) + 0.5);
  return description;
}

void EnsureProcessorRegistry() {
  HKEY existing = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kProcessorKey, 0, win::KEY_READ, &existing) ==
      win::ERROR_SUCCESS) {
    win::RegCloseKey(existing);
    return;
  }
  // An unreadable cpuinfo gives empty text and so empty fields; the key is still created, with the
  // architecture as its identifier.
  std::ifstream in("/proc/cpuinfo");
  std::ostringstream text;
  text << in.rdbuf();
  utsname system{};
  const std::string architecture = uname(&system) == 0 ? system.machine : "unknown";
  const ProcessorDescription description = ParseCpuInfo(text.str(), architecture);
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kProcessorKey, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) != win::ERROR_SUCCESS)
    return;
  SetString(key, "Identifier", description.identifier);
  // Values the machine does not give are left out, as the report expects.
  if (!description.vendor.empty()) SetString(key, "VendorIdentifier", description.vendor);
  if (!description.name.empty()) SetString(key, "ProcessorNameString", description.name);
  // Zero means that cpuinfo gave no clock rate, so no value is written.
  if (description.megahertz != 0) {
    const DWORD megahertz = description.megahertz;
    win::RegSetValueExA(key, "~MHz", 0, win::REG_DWORD, reinterpret_cast<const BYTE*>(&megahertz),
                        sizeof(megahertz));
  }
  win::RegCloseKey(key);
}

}  // namespace platform
