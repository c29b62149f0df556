/*
 * Turns a module's export directory into a flat list of exports. ReadExportDirectory loads the
 * table addresses and counts, which ReadExports then uses to walk the names, ordinal indexes and
 * function entries. Both overloads share one template, differing in whether an entry owns its name
 * or views the mapped bytes. Output is complete only when the call returns true.
 */
#include "serial_programmer/registry/ExportDirectory.h"

namespace flintmark {

bool ReadExportDirectory(const AddressMapping& mapping, uint32_t address, ExportDirectory* out) {
  // The whole directory is translated at once, so the fixed offsets below need no checks of their
  // own.
  const uint8_t* d = mapping.Translate(address, kExportDirectorySize);
  if (!d) return false;
  out->nameAddress = LoadWord(d + 12);
  out->ordinalBase = LoadWord(d + 16);
  out->functionCount = LoadWord(d + 20);
  out->nameCount = LoadWord(d + 24);
  out->functions = LoadWord(d + 28);
  out->names = LoadWord(d + 32);
  out->nameOrdinals = LoadWord(d + 36);
  return mapping.ReadText(out->nameAddress, &out->name);
}

namespace {

template <class Export>
bool ReadExportsInto(const AddressMapping& mapping, const ExportDirectory& dir, std::vector<Export>* out) {
  out->clear();
  // No table can be larger than an image; the tables must then lie inside
  // the mapping, which bounds the counts.
  constexpr uint32_t kMaxEntries = 1u << 24;
  // The limit also keeps the 32-bit products below from wrapping: 2^24 entries of 4 bytes are 2^26
  // bytes.
  if (dir.functionCount > kMaxEntries || dir.nameCount > kMaxEntries) return false;
  const uint8_t* functions = dir.functionCount ? mapping.Translate(dir.functions, dir.functionCount * 4) : nullptr;
  const uint8_t* names = dir.nameCount ? mapping.Translate(dir.names, dir.nameCount * 4) : nullptr;
  const uint8_t* ordinals = dir.nameCount ? mapping.Translate(dir.nameOrdinals, dir.nameCount * 2) : nullptr;
  if ((dir.functionCount && !functions) || (dir.nameCount && (!names || !ordinals))) return false;
  out->reserve(size_t{dir.nameCount} + dir.functionCount);
  for (uint32_t i = 0; i < dir.nameCount; ++i) {
    const uint16_t index = LoadHalf(ordinals + 2 * i);
    // This also guards the null `functions` of a module without functions, since no index is below
    // a count of 0.
    if (index >= dir.functionCount) return false;
    Export e;
    e.hasName = true;
    if (!mapping.ReadText(LoadWord(names + 4 * i), &e.name)) return false;
    // The sum is cut to 16 bits; index 2 with base 100 gives ordinal 102.
    e.ordinal = static_cast<uint16_t>(index + dir.ordinalBase);
    e.address = LoadWord(functions + 4 * index);
    out->push_back(std::move(e));
  }
  // A function with a name is listed again here, under the same ordinal and address.
  for (uint32_t i = 0; i < dir.functionCount; ++i) {
    Export e;
    e.ordinal = static_cast<uint16_t>(i + dir.ordinalBase);
    e.address = LoadWord(functions + 4 * i);
    out->push_back(std::move(e));
  }
  return true;
}

}  // namespace

bool ReadExports(const AddressMapping& mapping, const ExportDirectory& dir, std::vector<ExportEntry>* out) {
  return ReadExportsInto(mapping, dir, out);
}

bool ReadExports(const AddressMapping& mapping, const ExportDirectory& dir, std::vector<ExportView>* out) {
  return ReadExportsInto(mapping, dir, out);
}

}  // namespace flintmark
