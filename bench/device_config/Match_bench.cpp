// Matching a "_match" set of eight symbols (a version range, a vendor
// alternative, a flash range and plain attributes) against a target
// device, beside the same attribute tests combined in plain C++.

#include <benchmark/benchmark.h>

#include <string>

#include "device_config/targeting/TargetDevice.h"

namespace {

const char* const kExpression =
    "'_platformVersion:[4.2,5.0)' '_vendorID:100|102' '_flashSize:[32M,)' color:red model:8700 region:eu "
    "'carrier:north|south' ~family:x";

TargetDevice& Device() {
  static TargetDevice* device = [] {
    auto* d = new TargetDevice(nullptr, false);
    d->Define("_platformVersion", "4.2.1.37");
    d->Define("_vendorID", "100");
    d->Define("_flashSize", "64M");
    d->Define("color", "red");
    d->Define("model", "8700");
    d->Define("region", "EU");
    d->Define("carrier", "south");
    d->Define("family", "y");
    return d;
  }();
  return *device;
}

void BM_MatchExpression(benchmark::State& state) {
  TargetDevice& device = Device();
  AttributeMap attributes{{"_match", kExpression}};
  std::string message;
  for (auto _ : state) {
    bool fits = device.Match(attributes, &message, false);
    if (!fits) state.SkipWithError(message.c_str());
    benchmark::DoNotOptimize(fits);
  }
}
BENCHMARK(BM_MatchExpression);

// Yardstick: the same eight attribute tests, combined by hand.
void BM_MatchAttributesByHand(benchmark::State& state) {
  TargetDevice& device = Device();
  for (auto _ : state) {
    bool fits = device.MatchAttribute("_platformVersion", "[4.2,5.0)") &&
                device.MatchAttribute("_vendorID", "100|102") && device.MatchAttribute("_flashSize", "[32M,)") &&
                device.MatchAttribute("color", "red") && device.MatchAttribute("model", "8700") &&
                device.MatchAttribute("region", "eu") && device.MatchAttribute("carrier", "north|south") &&
                !device.MatchAttribute("family", "x");
    if (!fits) state.SkipWithError("does not fit");
    benchmark::DoNotOptimize(fits);
  }
}
BENCHMARK(BM_MatchAttributesByHand);

}  // namespace
