// Opens fuzz bytes as an application module and takes it through
// acceptance, placement (relocation, export and import rewrite, the device
// relocation table), import resolution against its own exports and the
// write to a recording link. The first byte chooses whether relocations
// are kept.

#include <cstdint>
#include <memory>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/images/PeModule.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/support/RecordingBootLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool keep = data[0] & 1;
  auto bytes = std::make_shared<flintmark::FileBytes>(data + 1, data + size);
  flintmark::PeModule module;
  if (!module.Open(bytes, keep)) return 0;
  flintmark::FlintmarkMessage message;
  (void)module.Accept(flintmark::kFamilyCode, "fuzz.dll", &message);
  (void)module.DeviceSize();
  flintmark::ExportRegistry exports;
  flintmark::ApiRegistry apis;
  module.AddExports(exports);
  module.AddImports(apis);
  (void)apis.ApiCheck();
  if (!module.Place({0x3F80000, 0x10000, 0x3FF6004, 0xFFFFFFFF})) return 0;
  flintmark::ExportRegistry placed;
  module.AddExports(placed);
  module.AddImports(apis);
  (void)module.ResolveImports(placed);
  flintmark_test::RecordingBootLink link;
  (void)module.Write(link, nullptr);
  return 0;
}
