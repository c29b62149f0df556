/*
 * Reads one installed module through its trailer: first the optional record before the trailer,
 * then the import and export data, and last the dependency data and the name. Each range is
 * checked before it is read, and the copies kept let later lookups follow device pointers. Read
 * expects a fresh object, as ConfigurationReader gives it, since earlier copies are not cleared.
 */
#include "serial_programmer/chain/InstalledModule.h"

#include "serial_programmer/link/BootLink.h"

namespace flintmark {

namespace {

constexpr uint32_t kDescriptorSize = 20;
constexpr uint32_t kExportNameField = 12;

bool Inside(uint32_t address, uint64_t length, uint32_t start, uint32_t end) {
  // The sum is taken in 64 bits so that a large length cannot wrap round and pass.
  return address >= start && address <= end && uint64_t{address} + length <= end;
}

// 5 becomes 6 and 6 stays 6. In 64 bits even 0xFFFFFFFF rounds up without wrapping, and Inside
// then refuses it before the size is narrowed.
uint64_t RoundedEven(uint32_t size) { return (uint64_t{size} + 1) & ~uint64_t{1}; }

}  // namespace

bool InstalledModule::ReadCopy(BootLink& link, uint32_t address, uint32_t length, LinkProgress* progress) {
  std::vector<uint8_t> bytes(length);
  if (length != 0 && !link.ReadMemory(address, length, bytes.data(), progress)) return false;
  copies_.Add(address, std::move(bytes));
  return true;
}

bool InstalledModule::Read(BootLink& link, const ModuleTrailer& trailer, uint32_t trailerAddress,
                           const ChainBounds& bounds, LinkProgress* progress) {
  using namespace trailer_offsets;
  trailer_ = trailer;
  trailerAddress_ = trailerAddress;
  const uint32_t base = Base();
  const uint32_t moduleEnd = trailerAddress + kTrailerSize;
  // Also keeps the subtraction of the base from the trailer address below from wrapping.
  if (base < bounds.areaStart || base > trailerAddress) return false;

  // The record's last two words sit just before the trailer.
  hasRecord_ = false;
  // Without a usable record, the trailer's CRC serves as the low version word and the high word is
  // all ones.
  versionLow_ = trailer.Word(kCrc);
  versionHigh_ = kNoAddress;
  if (trailerAddress - base >= 8) {
    uint8_t tail[8];
    if (!link.ReadMemory(trailerAddress - 8, 8, tail, progress)) return false;
    const uint32_t length = LoadWord(tail), address = LoadWord(tail + 4);
    // The record must end exactly at the trailer: a length of 28 requires an address 28 bytes
    // below it. Anything else is taken as no record, not as an error.
    hasRecord_ = address != kNoAddress && address == trailerAddress - length && address >= base;
    if (hasRecord_) {
      // Its first 28 bytes, which may run on into the trailer but never
      // past the module.
      uint8_t record[28];
      if (!Inside(address, sizeof record, base, moduleEnd) ||
          !link.ReadMemory(address, sizeof record, record, progress))
        return false;
      recordLength_ = length;
      relocatable_ = LoadWord(record + record_offsets::kRelocations) != 0;
      versionLow_ = LoadWord(record + record_offsets::kVersionLow);
      // A shorter record leaves trailer bytes in the buffer, so a field is used only if the length
      // covers it: the high version needs more than 20 bytes, the dependency words more than 24.
      versionHigh_ = length > 20 ? LoadWord(record + record_offsets::kVersionHigh) : 0;
      if (versionLow_ == kNoAddress && length <= 20) {
        versionLow_ = trailer.Word(kCrc);
        versionHigh_ = kNoAddress;
      }
      if (length > 24) {
        const uint32_t offset = LoadWord(record + record_offsets::kDependencyOffset);
        const uint32_t size = LoadWord(record + record_offsets::kDependencySize);
        if (offset != 0) {
          dependencyAddress_ = base + offset;
          dependencySize_ = size;
          // A result below the base means that the 32-bit addition wrapped.
          if (dependencyAddress_ < base || !Inside(dependencyAddress_, size, base, moduleEnd)) return false;
        }
      }
    }
  }

  const uint32_t importRegion = trailer.Word(kImportRegion);
  if (importRegion != kNoAddress) {
    const uint64_t size = RoundedEven(trailer.Word(kImportSize));
    if (!Inside(importRegion, size, base, moduleEnd) ||
        !ReadCopy(link, importRegion, static_cast<uint32_t>(size), progress))
      return false;
    const uint32_t offset = trailer.Word(kImportOffset);
    importDescriptors_ = importRegion + (offset == kNoAddress ? 0 : offset);
    // The lowest first thunk among the descriptors, up to the empty one.
    for (uint32_t at = importDescriptors_;; at += kDescriptorSize) {
      const uint8_t* descriptor = copies_.Find(at, kDescriptorSize);
      if (!descriptor) return false;  // no terminator inside the region
      const uint32_t name = LoadWord(descriptor + 12), firstThunk = LoadWord(descriptor + 16);
      if (name == 0 && firstThunk == 0) break;
      if (firstThunk != 0 && (importTable_ == kNoAddress || firstThunk < importTable_)) importTable_ = firstThunk;
    }
    const uint32_t tableSize = trailer.Word(kImportTableSize);
    if (importTable_ != kNoAddress) {
      // The import table is checked against the whole flash, because it may lie outside the
      // module.
      if (!Inside(importTable_, tableSize, bounds.flashStart, bounds.flashEnd) ||
          !ReadCopy(link, importTable_, tableSize, progress))
        return false;
    }
  }

  const uint32_t exports = trailer.Word(kExportDirectory);
  // Export data is required, while a module without an import region is accepted.
  if (exports == kNoAddress) return false;
  const uint64_t exportSize = RoundedEven(trailer.Word(kExportSize));
  if (!Inside(exports, exportSize, base, moduleEnd) ||
      !ReadCopy(link, exports, static_cast<uint32_t>(exportSize), progress))
    return false;
  if (dependencySize_ != 0 && !ReadCopy(link, dependencyAddress_, dependencySize_, progress)) return false;

  uint32_t nameAddress = 0;
  // An unreadable name gives an empty one and does not fail the read.
  const char* name = copies_.Word(exports + kExportNameField, &nameAddress) ? copies_.Text(nameAddress) : nullptr;
  name_ = name ? name : "";
  return true;
}

}  // namespace flintmark
