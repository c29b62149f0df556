// Arbitrary range texts read as flash ranges and version ranges, and
// tested against sizes and versions read from the same input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "device_config/targeting/FlashRange.h"
#include "device_config/targeting/TargetDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\n');
  std::string range = text.substr(0, split);
  std::string tested = split == std::string::npos ? std::string() : text.substr(split + 1);
  FlashRange flash, other;
  flash.Parse(range);
  other.Parse(tested);
  int64_t bytes = 0;
  if (ParseFlashSize(tested, &bytes)) (void)flash.Contains(bytes);
  (void)flash.RanksAbove(other);
  VersionRange versions;
  if (versions.Parse(range)) (void)versions.Contains(ModuleVersion(tested.c_str()));
  return 0;
}
