#pragma once
// The import descriptors of a module (the PE layout, also kept in the
// import region of modules on the device) and their lookup arrays, read
// through the mapping of the address space their pointers use. A
// descriptor list and every lookup array must end inside the range they
// start in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial_programmer/registry/AddressMapping.h"

namespace flintmark {

class ExportRegistry;

inline constexpr uint32_t kImportDescriptorSize = 20;
inline constexpr uint32_t kOrdinalImportFlag = 0x80000000u;

struct ImportEntry {
  uint32_t lookupValue = 0;  // the lookup array's word
  bool byOrdinal = false;
  uint16_t ordinal = 0;
  std::string name;  // imports by name
};

struct ImportDescriptor {
  uint32_t address = 0;  // of the descriptor itself
  uint32_t lookupArray = 0;
  uint32_t dllNameAddress = 0;
  uint32_t firstThunk = 0;
  std::string dll;
  std::vector<ImportEntry> entries;
  // The descriptor, its lookup array and its import address table in the
  // mapped bytes (an array's null when it does not lie in one mapped
  // range).
  uint8_t* bytes = nullptr;
  uint8_t* lookupBytes = nullptr;
  uint8_t* tableBytes = nullptr;
};

// Reads the descriptors from `address` up to the all-zero one. A
// descriptor without a lookup array uses its first-thunk array.
bool ReadImportDescriptors(const AddressMapping& mapping, uint32_t address, std::vector<ImportDescriptor>* out);

// Stores each import's run address (0 when none) into its import address
// table slot (first thunk + 4 × index, through `tableMapping`, the mapping
// the descriptors were read through); true only when every import was
// found and every slot is mapped.
bool ResolveImportTables(const std::vector<ImportDescriptor>& descriptors, const AddressMapping& tableMapping,
                         const ExportRegistry& exports, std::string_view importer);

}  // namespace flintmark
