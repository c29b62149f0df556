#pragma once
// A module or OS image already on the device, rebuilt from its trailer:
// its record, version, and copies of its export directory, import region,
// import address table and dependency section. Everything it reads lies
// inside the module (the import address table inside the flash), and a
// pointer is followed only into those copies.

#include <cstdint>
#include <string>

#include "serial_programmer/chain/DeviceCopies.h"
#include "serial_programmer/chain/ModuleTrailer.h"

namespace flintmark {

class BootLink;
class LinkProgress;

// Where a module may lie.
struct ChainBounds {
  uint32_t areaStart = 0;   // the OS/apps area
  uint32_t areaEnd = 0;
  uint32_t flashStart = 0;  // the whole flash, for import tables
  uint32_t flashEnd = 0;
};

class InstalledModule {
 public:
  // Reads what the trailer at `trailerAddress` describes; false (invalid)
  // when a read fails or a part lies where it may not.
  bool Read(BootLink& link, const ModuleTrailer& trailer, uint32_t trailerAddress, const ChainBounds& bounds,
            LinkProgress* progress);

  const ModuleTrailer& Trailer() const { return trailer_; }
  uint32_t TrailerAddress() const { return trailerAddress_; }
  uint32_t Base() const { return trailer_.Word(trailer_offsets::kBase); }
  uint32_t DeviceBytes() const { return trailerAddress_ - Base() + kTrailerSize; }
  bool HasRecord() const { return hasRecord_; }
  uint32_t RecordLength() const { return recordLength_; }
  bool Relocatable() const { return relocatable_; }
  uint32_t VersionLow() const { return versionLow_; }
  uint32_t VersionHigh() const { return versionHigh_; }
  uint32_t DependencyAddress() const { return dependencyAddress_; }
  uint32_t DependencySize() const { return dependencySize_; }
  // The lowest first thunk of its import descriptors; kNoAddress when none.
  uint32_t ImportTableAddress() const { return importTable_; }
  uint32_t ImportDescriptors() const { return importDescriptors_; }
  // The export directory's name, empty when it has none that ends inside
  // the copies.
  const std::string& Name() const { return name_; }
  bool Removed() const { return trailer_.Word(trailer_offsets::kVersionSection) == 0; }
  const DeviceCopies& Copies() const { return copies_; }
  DeviceCopies& MutableCopies() { return copies_; }

 private:
  bool ReadCopy(BootLink& link, uint32_t address, uint32_t length, LinkProgress* progress);

  ModuleTrailer trailer_;
  uint32_t trailerAddress_ = 0;
  bool hasRecord_ = false;
  uint32_t recordLength_ = 0;
  bool relocatable_ = false;
  uint32_t versionLow_ = 0;
  uint32_t versionHigh_ = kNoAddress;
  uint32_t dependencyAddress_ = 0;
  uint32_t dependencySize_ = 0;
  uint32_t importTable_ = kNoAddress;
  uint32_t importDescriptors_ = kNoAddress;
  std::string name_;
  DeviceCopies copies_;
};

}  // namespace flintmark
