#include "serial_programmer/chain/InstalledModule.h"

#include <algorithm>

#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportDirectory.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/registry/ImportDirectory.h"

namespace flintmark {

namespace {

bool Inside(uint32_t address, uint64_t length, uint32_t start, uint32_t end) {
  return address >= start && address <= end && uint64_t{address} + length <= end;
}

uint64_t RoundedEven(uint32_t size) { return (uint64_t{size} + 1) & ~uint64_t{1}; }

}  // namespace

uint8_t* InstalledModule::Copy(BootLink& link, uint32_t address, uint32_t length, LinkProgress* progress) {
  std::vector<uint8_t>& bytes = copies_.emplace_back(length);
  if (length != 0 && !link.ReadMemory(address, length, bytes.data(), progress)) return nullptr;
  if (length != 0) mapping_.Add(address, length, bytes.data());
  return bytes.data();
}

bool InstalledModule::Read(BootLink& link, const uint8_t trailerBytes[kTrailerSize], uint32_t trailerAddress,
                           const ChainBounds& bounds, LinkProgress* progress) {
  std::copy(trailerBytes, trailerBytes + kTrailerSize, trailer_);
  trailerAddress_ = trailerAddress;
  const uint32_t base = Base();
  const uint32_t moduleEnd = trailerAddress + kTrailerSize;
  if (base < bounds.areaStart || base > trailerAddress) return false;

  // The record's last two words sit just before the trailer.
  versionLow_ = Word(trailer::kCrc);
  versionHigh_ = kNoAddress;
  if (trailerAddress - base >= 8) {
    uint8_t tail[8];
    if (!link.ReadMemory(trailerAddress - 8, 8, tail, progress)) return false;
    const uint32_t length = LoadWord(tail), address = LoadWord(tail + 4);
    hasRecord_ = address != kNoAddress && address == trailerAddress - length && address >= base;
    if (hasRecord_) {
      // Its first 28 bytes, which may run on into the trailer but never
      // past the module.
      uint8_t r[28];
      if (!Inside(address, sizeof r, base, moduleEnd) || !link.ReadMemory(address, sizeof r, r, progress))
        return false;
      recordLength_ = length;
      relocatable_ = LoadWord(r + record::kRelocations) != 0;
      versionLow_ = LoadWord(r + record::kVersionLow);
      versionHigh_ = length > 20 ? LoadWord(r + record::kVersionHigh) : 0;
      if (versionLow_ == kNoAddress && length <= 20) {
        versionLow_ = Word(trailer::kCrc);
        versionHigh_ = kNoAddress;
      }
      if (length > 24 && LoadWord(r + record::kDependencyOffset) != 0) {
        dependencyAddress_ = base + LoadWord(r + record::kDependencyOffset);
        dependencySize_ = LoadWord(r + record::kDependencySize);
        if (dependencyAddress_ < base || !Inside(dependencyAddress_, dependencySize_, base, moduleEnd)) return false;
      }
    }
  }

  const uint32_t importRegion = Word(trailer::kImportRegion);
  if (importRegion != kNoAddress) {
    const uint64_t size = RoundedEven(Word(trailer::kImportRegionSize));
    if (!Inside(importRegion, size, base, moduleEnd) ||
        !Copy(link, importRegion, static_cast<uint32_t>(size), progress))
      return false;
    const uint32_t offset = Word(trailer::kImportOffset);
    importDescriptors_ = importRegion + (offset == kNoAddress ? 0 : offset);
    // The lowest first thunk among the descriptors, up to the empty one.
    for (uint32_t at = importDescriptors_;; at += kImportDescriptorSize) {
      const uint8_t* descriptor = mapping_.Translate(at, kImportDescriptorSize);
      if (!descriptor) return false;  // no end inside the region
      const uint32_t name = LoadWord(descriptor + 12), firstThunk = LoadWord(descriptor + 16);
      if (name == 0 && firstThunk == 0) break;
      if (firstThunk != 0 && (importTable_ == kNoAddress || firstThunk < importTable_)) importTable_ = firstThunk;
    }
    const uint32_t tableSize = Word(trailer::kImportTableSize);
    if (importTable_ != kNoAddress && (!Inside(importTable_, tableSize, bounds.flashStart, bounds.flashEnd) ||
                                       !Copy(link, importTable_, tableSize, progress)))
      return false;
  }

  const uint32_t exports = Word(trailer::kExportDirectory);
  if (exports == kNoAddress) return false;
  const uint64_t exportSize = RoundedEven(Word(trailer::kExportDirectorySize));
  if (!Inside(exports, exportSize, base, moduleEnd) || !Copy(link, exports, static_cast<uint32_t>(exportSize), progress))
    return false;
  if (dependencySize_ != 0 && !(dependency_ = Copy(link, dependencyAddress_, dependencySize_, progress))) return false;

  ExportDirectory directory;
  if (ReadExportDirectory(mapping_, exports, &directory)) name_ = directory.name;
  return true;
}

void InstalledModule::AddExports(ExportRegistry& exports) {
  ExportDirectory directory;
  std::vector<ExportEntry> entries;
  if (ReadExportDirectory(mapping_, Word(trailer::kExportDirectory), &directory) &&
      ReadExports(mapping_, directory, &entries))
    exports.AddExports(name_, entries);
}

std::vector<std::string> InstalledModule::ImportedDlls() const {
  std::vector<std::string> dlls;
  std::vector<ImportDescriptor> descriptors;
  if (importDescriptors_ != kNoAddress && ReadImportDescriptors(mapping_, importDescriptors_, &descriptors))
    for (const ImportDescriptor& d : descriptors) dlls.push_back(d.dll);
  return dlls;
}

void InstalledModule::AddImports(ApiRegistry& apis) {
  apis.AddImports(name_, ImportedDlls(), dependency_, dependencySize_, mapping_);
}

bool InstalledModule::ResolveImports(const ExportRegistry& exports) {
  if (importDescriptors_ == kNoAddress || importTable_ == kNoAddress) return true;
  std::vector<ImportDescriptor> descriptors;
  if (!ReadImportDescriptors(mapping_, importDescriptors_, &descriptors)) return false;
  return ResolveImportTables(descriptors, mapping_, exports, name_);
}

bool InstalledModule::Place(const ModulePlacement& placement) {
  if (Word(trailer::kFixedRamSize) == 0) StoreWord(trailer_ + trailer::kNextLink, placement.nextLink);
  if (!Live()) return true;
  if (placement.base != Base() || placement.dataAddress != Word(trailer::kDataAddress)) return false;
  return importTable_ == kNoAddress || placement.importTableAddress == importTable_;
}

bool InstalledModule::Write(BootLink& link, LinkProgress* progress) {
  const uint32_t tableSize = Word(trailer::kImportTableSize);
  if (Live() && importTable_ != kNoAddress && tableSize != 0) {
    const uint8_t* table = mapping_.Translate(importTable_, tableSize);
    if (!table || !link.WriteMemory(importTable_, tableSize, table, progress)) return false;
  }
  return link.WriteMemory(trailerAddress_, kTrailerSize, trailer_, progress);
}

void InstalledModule::MarkRemoved() {
  StoreWord(trailer_ + trailer::kVersionSection, 0);
  importTable_ = kNoAddress;
}

}  // namespace flintmark
