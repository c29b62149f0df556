// Scans fuzz bytes as a ".qordep" section mapped at a fixed address and
// enters what it finds into an API registry with a fuzzed import list.
// The scan must end and never read past the section.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/DependencyScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy, so reading one byte past it is caught.
  std::vector<uint8_t> section(data, data + size);
  flintmark::AddressMapping mapping;
  mapping.Add(0x10004000, static_cast<uint32_t>(section.size()), section.data());
  size_t records = 0;
  flintmark::ScanDependencySection(section.data(), section.size(), mapping,
                                   [&](const flintmark::DependencyRecord& r) { records += r.name.size() + 1; });
  flintmark::ApiRegistry apis;
  const std::vector<std::string> imports = {"B.DLL", "OS.EXE"};
  apis.AddImports("A.DLL", imports, section.data(), section.size(), mapping);
  apis.AddImports("b.dll", {}, section.data(), section.size(), mapping);
  (void)apis.ApiCheck();
  (void)records;
  return 0;
}
