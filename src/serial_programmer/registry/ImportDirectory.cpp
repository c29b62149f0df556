/*
 * Reads a module's import descriptors and fills their import address tables from an
 * ExportRegistry. ReadImportDescriptors collects the names and ordinals, and keeps pointers into
 * the mapped bytes. ResolveImportTables later writes through those pointers, so the bytes must
 * still be mapped then.
 */
#include "serial_programmer/registry/ImportDirectory.h"

#include "serial_programmer/registry/ExportRegistry.h"

namespace flintmark {

namespace {

bool ReadLookupArray(const AddressMapping& mapping, uint32_t address, std::vector<ImportEntry>* out) {
  // The 64-bit address lets the bound below catch a run past the 32-bit space instead of wrapping
  // to 0.
  for (uint64_t at = address;; at += 4) {
    uint32_t value = 0;
    if (at > 0xFFFFFFFCu || !mapping.ReadWord(static_cast<uint32_t>(at), &value)) return false;
    if (value == 0) return true;
    ImportEntry e;
    e.lookupValue = value;
    if (value & kOrdinalImportFlag) {
      e.byOrdinal = true;
      // The low 16 bits are the ordinal: 0x80000011 gives 17.
      e.ordinal = static_cast<uint16_t>(value);
    } else if (value > 0xFFFFFFFDu || !mapping.ReadText(value + 2, &e.name)) {
      return false;
    }
    out->push_back(std::move(e));
  }
}

}  // namespace

bool ReadImportDescriptors(const AddressMapping& mapping, uint32_t address, std::vector<ImportDescriptor>* out) {
  out->clear();
  for (uint64_t at = address;; at += kImportDescriptorSize) {
    uint8_t* d = at <= 0xFFFFFFFFu ? mapping.Translate(static_cast<uint32_t>(at), kImportDescriptorSize) : nullptr;
    if (!d) return false;
    ImportDescriptor desc;
    desc.address = static_cast<uint32_t>(at);
    desc.lookupArray = LoadWord(d);
    desc.dllNameAddress = LoadWord(d + 12);
    desc.firstThunk = LoadWord(d + 16);
    // These two fields alone decide the end of the list; the others are not tested.
    if (desc.dllNameAddress == 0 && desc.firstThunk == 0) return true;
    // In this case resolving overwrites the very words read here, so the entries must be read
    // before the table is filled.
    if (desc.lookupArray == 0) desc.lookupArray = desc.firstThunk;
    if (!mapping.ReadText(desc.dllNameAddress, &desc.dll)) return false;
    if (!ReadLookupArray(mapping, desc.lookupArray, &desc.entries)) return false;
    desc.bytes = d;
    const auto arrayBytes = static_cast<uint32_t>(4 * desc.entries.size());
    desc.lookupBytes = mapping.Translate(desc.lookupArray, arrayBytes);
    // Null is no failure here; ResolveImportTables then writes the slots word by word through the
    // mapping.
    desc.tableBytes = arrayBytes != 0 ? mapping.Translate(desc.firstThunk, arrayBytes) : nullptr;
    out->push_back(std::move(desc));
  }
}

// A missing import stores 0 and the work goes on, while an unmapped slot stops it at once with
// earlier slots already written. Both give false.
bool ResolveImportTables(const std::vector<ImportDescriptor>& descriptors, const AddressMapping& tableMapping,
                         const ExportRegistry& exports, std::string_view importer) {
  bool all = true;
  for (const ImportDescriptor& d : descriptors) {
    for (size_t i = 0; i < d.entries.size(); ++i) {
      const ImportEntry& e = d.entries[i];
      const uint32_t address = e.byOrdinal ? exports.LookupByOrdinal(d.dll, e.ordinal, importer)
                                           : exports.LookupByName(d.dll, e.name, importer);
      // With a first thunk of 0x1000, import 3 has its slot at 0x100C.
      const uint64_t slot = uint64_t{d.firstThunk} + 4 * i;
      if (d.tableBytes)
        StoreWord(d.tableBytes + 4 * i, address);  // the whole table lies in one mapped range
      else if (slot > 0xFFFFFFFCu || !tableMapping.WriteWord(static_cast<uint32_t>(slot), address))
        return false;
      if (address == 0) all = false;
    }
  }
  return all;
}

}  // namespace flintmark
