/*
 * Lets the planner relink and rewrite a module that is already on the device. The constructor
 * copies the trailer and maps the module's copied regions; registering exports and imports reads
 * through that mapping, and resolving imports works on the mapped import table. Place and
 * MarkRemoved change only this object's own state, so nothing reaches the device until Write,
 * which must come last.
 */
#include "serial_programmer/planning/InstalledImage.h"

#include <cstring>

#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportDirectory.h"
#include "serial_programmer/registry/ExportRegistry.h"

namespace flintmark {

namespace {
// Rounds odd sizes up, so 5 becomes 6; 0xFFFFFFFF ends up as 0, which the mapping step in the
// constructor skips.
uint32_t RoundedEven(uint32_t size) { return static_cast<uint32_t>((uint64_t{size} + 1) & ~uint64_t{1}); }
}  // namespace

InstalledImage::InstalledImage(InstalledModule& module) : module_(module) {
  using namespace trailer_offsets;
  const ModuleTrailer& t = module.Trailer();
  std::memcpy(trailer_, t.bytes, kTrailerSize);
  DeviceCopies& copies = module.MutableCopies();
  // The ranges the configuration read copied, as the trailer names them.
  auto map = [&](uint32_t address, uint32_t size) {
    if (address == kNoAddress || size == 0) return;
    // A range without a copy is left unmapped and the constructor carries on; Write fails later if
    // the import table it needs cannot be translated.
    if (uint8_t* bytes = copies.FindMutable(address, size)) mapping_.Add(address, size, bytes);
  };
  map(t.Word(kExportDirectory), RoundedEven(t.Word(kExportSize)));
  map(t.Word(kImportRegion), RoundedEven(t.Word(kImportSize)));
  importTable_ = module.ImportTableAddress();
  map(importTable_, t.Word(kImportTableSize));
  map(module.DependencyAddress(), module.DependencySize());
  // Having no descriptors is not a failure, but it also leaves descriptorsRead_ false, so
  // ResolveImports tests the address as well before it refuses.
  if (module.ImportDescriptors() != kNoAddress)
    descriptorsRead_ = ReadImportDescriptors(mapping_, module.ImportDescriptors(), &descriptors_);
}

void InstalledImage::AddExports(ExportRegistry& exports) {
  ExportDirectory directory;
  std::vector<ExportView> entries;
  if (ReadExportDirectory(mapping_, LoadWord(trailer_ + trailer_offsets::kExportDirectory), &directory) &&
      ReadExports(mapping_, directory, &entries))
    exports.AddExports(Name(), std::span<const ExportView>(entries));
}

void InstalledImage::AddImports(ApiRegistry& apis) {
  std::vector<std::string> dlls;
  for (const ImportDescriptor& d : descriptors_) dlls.push_back(d.dll);
  const uint32_t size = module_.DependencySize();
  const uint8_t* section = size ? mapping_.Translate(module_.DependencyAddress(), size) : nullptr;
  apis.AddImports(Name(), dlls, section, section ? size : 0, mapping_);
}

bool InstalledImage::ResolveImports(const ExportRegistry& exports) {
  if (module_.ImportDescriptors() != kNoAddress && !descriptorsRead_) return false;
  return ResolveImportTables(descriptors_, mapping_, exports, Name());
}

bool InstalledImage::Place(const ModulePlacement& p) {
  using namespace trailer_offsets;
  // A trailer with a non-zero OS RAM size keeps its link. The store comes before the live test so
  // that a removed module gets its new link too.
  if (LoadWord(trailer_ + kOsRamSize) == 0) StoreWord(trailer_ + kNext, p.nextLink);
  const bool live = LoadWord(trailer_ + kVersionSection) != 0;
  if (!live) return true;
  // An installed module cannot move: the placement must repeat its present base and data address,
  // and its import table address if it has imports.
  if (p.base != module_.Base() || p.dataAddress != LoadWord(trailer_ + kDataAddress)) return false;
  return descriptors_.empty() || p.importTableAddress == importTable_;
}

void InstalledImage::MarkRemoved() {
  // A zero version section is the mark of removal that Place and Write test.
  StoreWord(trailer_ + trailer_offsets::kVersionSection, 0);
  importTable_ = kNoAddress;
}

bool InstalledImage::Write(BootLink& link, LinkProgress* progress) {
  const uint32_t tableSize = LoadWord(trailer_ + trailer_offsets::kImportTableSize);
  const bool live = LoadWord(trailer_ + trailer_offsets::kVersionSection) != 0;
  // A removed module, or one without an import table, sends its trailer alone. The load result is
  // filled in only after every write has succeeded.
  if (live && importTable_ != kNoAddress && tableSize != 0) {
    const uint8_t* table = mapping_.Translate(importTable_, tableSize);
    if (!table || !link.WriteMemory(importTable_, tableSize, table, progress)) return false;
  }
  if (!link.WriteMemory(module_.TrailerAddress(), kTrailerSize, trailer_, progress)) return false;
  result_ = ModuleLoadResult{LoadWord(trailer_ + trailer_offsets::kCrc), module_.Base(), module_.DeviceBytes(), true};
  return true;
}

}  // namespace flintmark
