// Arbitrary text as a device package configuration document, picked for a
// device whose hardware id and flash size come from the first bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "platform/com/Apartment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  if (!inCom || size < 8) return 0;
  uint32_t hardwareId, flashSizeKB;
  std::memcpy(&hardwareId, data, 4);
  std::memcpy(&flashSizeKB, data + 4, 4);
  std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
  text = text.c_str();
  DevicePackageConfiguration* result = nullptr;
  if (!getDevicePackageConfiguration(hardwareId, flashSizeKB, text, &result)) return 0;
  std::unique_ptr<DevicePackageConfiguration> config(result);
  PackageConfigurationList list;
  config->getPackageConfigurations(&list);
  for (const PackageConfiguration& entry : list) {
    (void)entry.isVersionSupported(0x0004000200010037ull);
    (void)config->getPackageConfiguration(entry.id);
  }
  (void)config->isSystemVersionSupported(0x0004000200000000ull);
  return 0;
}
