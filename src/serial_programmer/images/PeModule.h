#pragma once
// An application module: a 32-bit PE DLL (i386) built for the device.
// Opening checks every header, table and directory the module uses
// against the file before anything reads it; placement relocates and links
// it for its place (code in flash, ".data" in RAM, the import address
// table in the thunk space), rewrites its export and import structures to
// device addresses and converts its relocations to the device form; the
// write programs it followed by its module record and trailer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial_programmer/images/ImageFile.h"
#include "serial_programmer/images/ImageFileBytes.h"
#include "serial_programmer/chain/ModuleTrailer.h"
#include "serial_programmer/images/ImageVersion.h"
#include "serial_programmer/registry/AddressMapping.h"
#include "serial_programmer/registry/ExportDirectory.h"
#include "serial_programmer/registry/ImportDirectory.h"

namespace flintmark {

class FlintmarkMessage;

inline constexpr uint32_t kModuleAcceptanceMessage = 0xc0000042;
// The family the library accepts.
inline constexpr uint8_t kFamilyCode[4] = {'Q', 'O', 'R', 0};

class PeModule : public ImageFile {
 public:
  struct Section {
    char name[9] = {};  // up to eight letters, zero-ended
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t loadedSize = 0;
    uint32_t runAddress = 0;
    uint32_t flashAddress = 0;
    bool loaded = false;
    uint32_t characteristics = 0;
  };

  // False when the bytes are no application module.
  bool Open(std::shared_ptr<FileBytes> bytes, bool keepRelocations);
  // The module is for this device's family and carries no signature
  // block; otherwise the message names the file.
  bool Accept(const uint8_t familyCode[4], const char* fileName, FlintmarkMessage* message) const;

  const ModuleLoadResult& LoadResult() const override { return result_; }
  const std::string& Name() const override { return name_; }
  void AddExports(ExportRegistry& exports) override;
  bool ResolveImports(const ExportRegistry& exports) override;
  // Done once; later calls succeed without change. Fails when a relocation
  // or a directory falls outside the loaded sections.
  bool Place(const ModulePlacement& placement) override;
  bool Write(BootLink& link, LinkProgress* progress) override;
  void AddImports(ApiRegistry& apis) override;
  void PrefetchFields(Walk walk) const override;
  void PrefetchData(Walk walk) const override;
  void PrefetchEntries(const ExportRegistry& exports, const ApiRegistry& apis) const override;
  void PrefetchLookups(const ExportRegistry& exports) const override;

  uint32_t DeviceSize() const { return deviceSize_; }
  uint32_t ThunkBytes() const { return iatSize_; }
  uint32_t RamBytes() const;
  uint64_t Version() const { return version_; }
  bool Placed() const { return placed_; }
  // With their flash and run addresses once placement laid them out.
  const std::vector<Section>& Sections() const;
  const uint8_t* Trailer() const { return trailer_; }
  const uint8_t* Record() const { return record_; }
  // The device address of the record and of the trailer (after placement).
  uint32_t RecordAddress() const { return LoadWord(record_ + record_offsets::kSelf); }
  uint32_t TrailerAddress() const { return LoadWord(trailer_ + trailer_offsets::kSelf); }

 private:
  struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
  };
  const Section* SectionAt(uint32_t rva) const;
  bool DirectoryInside(const Directory& d) const;
  bool ReadHeaders();
  // Counts the HIGHLOW entries.
  bool CheckRelocations(size_t* highLows) const;
  void ReadVersion();
  bool BuildImportRegion(uint32_t* start, uint32_t* end) const;
  // Relative address to flash or run address; false outside the loaded
  // sections and the import address table.
  bool ToFlash(uint32_t rva, uint32_t* out) const;
  bool ToRun(uint32_t rva, uint32_t* out) const;
  bool Relocate();
  bool RewriteExports();
  bool RewriteImports();
  bool ConvertRelocations();

  // What resolution reads, first and together, so a walk resolving many
  // modules asks for few lines of each: the descriptors, the name, and the
  // lines outside the object the resolution reads and writes.
  std::vector<ImportDescriptor> descriptors_;
  std::string name_;
  static constexpr size_t kResolutionLines = 8;
  const void* resolutionLines_[kResolutionLines] = {};
  // The first imports by name: their descriptor and name hash.
  struct LookupHint {
    uint32_t descriptor;
    uint32_t nameHash;
  };
  static constexpr size_t kLookupHints = 4;
  LookupHint lookupHints_[kLookupHints] = {};
  uint32_t lookupHintCount_ = 0;
  uint32_t resolutionLineCount_ = 0;
  std::shared_ptr<FileBytes> bytes_;
  uint32_t fileSize_ = 0;
  bool keepRelocations_ = false;
  uint32_t imageBase_ = 0;
  // Placement lays the loaded sections out in their spans; the records
  // learn their addresses when next asked for.
  mutable std::vector<Section> sections_;
  bool laidOut_ = false;
  mutable bool sectionsKnowPlace_ = false;
  // The loaded sections' address ranges, small and together for the
  // translations placement makes.
  struct Span {
    uint32_t rva, loadedSize, runExtent;
    uint32_t flash, run;
    uint32_t section;
  };
  std::vector<Span> spans_;
  uint32_t deviceSize_ = 0;
  uint32_t dataVirtualSize_ = 0;
  // The spans of ".data", ".version" and ".qordep", -1 when not loaded.
  int dataSpan_ = -1;
  int versionSpan_ = -1;
  int dependencySpan_ = -1;
  uint32_t regionStart_ = 0, regionEnd_ = 0;  // the import region, relative
  Directory exports_, imports_, resources_, relocations_, iat_;
  uint32_t iatSize_ = 0;
  int dataSection_ = -1;
  int versionSection_ = -1;
  int relocSection_ = -1;
  int dependencySection_ = -1;
  AddressMapping byRva_;      // relative address to file data
  AddressMapping byVirtual_;  // preferred virtual address to file data
  ExportDirectory exportDirectory_;
  // The directory and its name and function tables in the file's bytes,
  // found when the module was opened; placement rewrites them.
  uint8_t* exportDirectoryBytes_ = nullptr;
  uint8_t* exportNameTable_ = nullptr;
  uint8_t* exportFunctionTable_ = nullptr;
  // The lines placement and resolution read and write outside the
  // object, one pointer per line, found when the module was opened.
  void NoteHotLines();
  static constexpr size_t kHotLines = 24;
  const void* hotLines_[kHotLines] = {};
  uint32_t hotLineCount_ = 0;
  std::vector<ExportEntry> exportEntries_;  // function addresses relative
  std::vector<std::string> importedDlls_;  // the descriptors' DLL names
  std::vector<std::pair<uint32_t, uint32_t>> relocTargets_;  // place, target (relative)
  uint64_t version_ = 0;
  // The name's hashes as the export and API registries take them.
  uint32_t nameHash_ = 0;
  uint32_t foldedNameHash_ = 0;
  bool placed_ = false;
  ModulePlacement placement_;
  uint8_t trailer_[kTrailerSize] = {};
  uint8_t record_[kRecordSize] = {};
  ModuleLoadResult result_;
};

}  // namespace flintmark
