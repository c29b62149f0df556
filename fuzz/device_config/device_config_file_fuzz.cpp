// Arbitrary bytes as a device configuration file: loaded, dumped, saved
// and loaded again; the second load must read what the save wrote.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device_config/DeviceConfig.h"
#include "platform/com/Apartment.h"

namespace {

char g_folder[] = "/tmp/device-config-fuzz-XXXXXX";

// The run's own folder goes when the run ends.
void RemoveFolder() {
  for (const char* file : {"/input.xml", "/output.xml"}) std::remove((std::string(g_folder) + file).c_str());
  rmdir(g_folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  static const std::string folder = [] {
    if (!mkdtemp(g_folder)) return std::string();
    std::atexit(RemoveFolder);
    return std::string(g_folder);
  }();
  if (!inCom || folder.empty()) return 0;
  const std::string path = folder + "/input.xml";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  DeviceConfig config;
  config.LoadFromXML(folder.c_str(), "input.xml");
  config.Dump("fuzz");
  if (!config.SaveToXML(folder.c_str(), nullptr, "output.xml", true)) return 0;
  DeviceConfig again;
  if (!again.LoadFromXML(folder.c_str(), "output.xml")) __builtin_trap();
  for (int id = 0; id < DeviceConfig::kParameterCount; ++id) {
    uint32_t a = 0, b = 0;
    if (config.GetParameter(id, &a) != again.GetParameter(id, &b) || a != b) __builtin_trap();
  }
  if (config.AreServicesPresent() != again.AreServicesPresent()) __builtin_trap();
  return 0;
}
