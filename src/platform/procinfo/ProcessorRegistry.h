#pragma once
// Seeds HKEY_LOCAL_MACHINE "HARDWARE\DESCRIPTION\System\CentralProcessor\0"
// from /proc/cpuinfo, as Windows fills it at boot, unless the key exists.

#include <string>

namespace platform {

inline constexpr const char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

struct ProcessorDescription {
  std::string identifier;  // "<arch> Family f Model m Stepping s"
  std::string vendor;      // vendor_id
  std::string name;        // model name
  unsigned megahertz = 0;  // cpu MHz, 0 when not given
};

// The first processor's description from a cpuinfo-format text.
ProcessorDescription ParseCpuInfo(const std::string& cpuinfo, const std::string& architecture);

void EnsureProcessorRegistry();

}  // namespace platform
