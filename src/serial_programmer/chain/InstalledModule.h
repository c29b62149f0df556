#pragma once
// A module or OS image already on the device, rebuilt from its trailer:
// its record, version, and copies of its export directory, import region,
// import address table and dependency section. Everything it reads lies
// inside the module (the import address table inside the flash), and a
// pointer is followed only into those copies.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "serial_programmer/images/ImageFile.h"
#include "serial_programmer/images/ModuleTrailer.h"
#include "serial_programmer/registry/AddressMapping.h"

namespace flintmark {

// Where a module may lie.
struct ChainBounds {
  uint32_t areaStart = 0;  // the OS/apps area
  uint32_t areaEnd = 0;
  uint32_t flashStart = 0;  // the whole flash, for import tables
  uint32_t flashEnd = 0;
};

class InstalledModule : public ImageFile {
 public:
  // Reads what the trailer at `trailerAddress` describes; false (invalid)
  // when a read fails or a part lies where it may not.
  bool Read(BootLink& link, const uint8_t trailer[kTrailerSize], uint32_t trailerAddress, const ChainBounds& bounds,
            LinkProgress* progress);

  const ModuleLoadResult& LoadResult() const override { return result_; }
  const std::string& Name() const override { return name_; }
  void AddExports(ExportRegistry& exports) override;
  // Into its import address table copy.
  bool ResolveImports(const ExportRegistry& exports) override;
  // It takes the new next link (not an OS); a live module cannot move.
  bool Place(const ModulePlacement& placement) override;
  // Its import address table (when live and it has one), then its trailer.
  bool Write(BootLink& link, LinkProgress* progress) override;
  void AddImports(ApiRegistry& apis) override;
  // Marked removed by the planner: no version section, no import table.
  void MarkRemoved();

  uint32_t Word(uint32_t offset) const { return LoadWord(trailer_ + offset); }
  const uint8_t* Trailer() const { return trailer_; }
  uint32_t TrailerAddress() const { return trailerAddress_; }
  uint32_t Base() const { return Word(trailer::kBase); }
  uint32_t DeviceBytes() const { return trailerAddress_ - Base() + kTrailerSize; }
  bool HasRecord() const { return hasRecord_; }
  uint32_t RecordLength() const { return recordLength_; }
  bool Relocatable() const { return relocatable_; }
  uint32_t VersionLow() const { return versionLow_; }
  uint32_t VersionHigh() const { return versionHigh_; }
  bool Live() const { return Word(trailer::kVersionSection) != 0; }
  // The lowest first thunk of its import descriptors; kNoAddress when none.
  uint32_t ImportTableAddress() const { return importTable_; }

 private:
  uint8_t* Copy(BootLink& link, uint32_t address, uint32_t length, LinkProgress* progress);
  std::vector<std::string> ImportedDlls() const;

  uint8_t trailer_[kTrailerSize] = {};
  uint32_t trailerAddress_ = 0;
  bool hasRecord_ = false;
  uint32_t recordLength_ = 0;
  bool relocatable_ = false;
  uint32_t versionLow_ = 0;
  uint32_t versionHigh_ = kNoAddress;
  uint32_t dependencyAddress_ = 0;
  uint32_t dependencySize_ = 0;
  const uint8_t* dependency_ = nullptr;
  uint32_t importTable_ = kNoAddress;
  uint32_t importDescriptors_ = kNoAddress;
  std::string name_;
  std::list<std::vector<uint8_t>> copies_;
  AddressMapping mapping_;
  ModuleLoadResult result_;
};

}  // namespace flintmark
