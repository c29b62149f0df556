#pragma once
// The export directory of a module (the PE layout, also kept by OS images
// and modules on the device), read through the mapping of the address
// space its pointers use. Every table and text it names must lie inside
// the mapping, and every name's ordinal index below the function count.

#include <cstdint>
#include <string>
#include <vector>

#include "serial_programmer/registry/AddressMapping.h"
#include "serial_programmer/registry/ExportRegistry.h"

namespace flintmark {

inline constexpr uint32_t kExportDirectorySize = 40;

struct ExportDirectory {
  uint32_t nameAddress = 0;
  uint32_t ordinalBase = 0;
  uint32_t functionCount = 0;
  uint32_t nameCount = 0;
  uint32_t functions = 0;
  uint32_t names = 0;
  uint32_t nameOrdinals = 0;
  std::string name;
};

// Reads the directory's fields and the module name.
bool ReadExportDirectory(const AddressMapping& mapping, uint32_t address, ExportDirectory* out);

// The exports in the order they enter the registry: each named export
// (name, its index + base, the function entry), then every function entry
// unnamed (index + base).
bool ReadExports(const AddressMapping& mapping, const ExportDirectory& directory, std::vector<ExportEntry>* out);
// The same with the names left where they lie in the mapped bytes.
bool ReadExports(const AddressMapping& mapping, const ExportDirectory& directory, std::vector<ExportView>* out);

}  // namespace flintmark
