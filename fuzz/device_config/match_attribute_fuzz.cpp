// A definition and a match value from the input, tested as one attribute
// and as a "_match" set.

#include <cstddef>
#include <cstdint>
#include <string>

#include "device_config/targeting/TargetDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // name \n definition \n value \n expression
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string parts[4];
  size_t at = 0;
  for (std::string& part : parts) {
    size_t end = input.find('\n', at);
    part = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    part = part.c_str();
    if (end == std::string::npos) break;
    at = end + 1;
  }
  static const char* const kNames[] = {"_vendorID", "_flashSize", "_platformVersion", "_appsVersion",
                                       "_driftwhaleVersion", "JVMLevel"};
  TargetDevice device(nullptr, false);
  device.Define(parts[0], parts[1]);
  for (const char* name : kNames) device.Define(name, parts[1]);
  device.SetFilterInstructions(parts[2].c_str());
  device.MatchAttribute(parts[0], parts[2]);
  for (const char* name : kNames) device.MatchAttribute(name, parts[2].c_str());
  std::string message;
  device.Match({{"_match", parts[3]}, {parts[0], parts[2]}}, &message, true);
  device.Match({{parts[0], parts[2]}}, &message, true);
  return 0;
}
