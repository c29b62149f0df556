#pragma once
// Builds i386 PE DLLs as the device's application modules are: ".text"
// (code, the export directory, the import descriptors and tables),
// ".data", ".version" (its second word the family code), optional
// ".qordep" records, ".rsrc" with a version resource and a discardable
// section, and ".reloc" with HIGHLOW entries; optionally ending "RSIG".
// Every knob a test may turn is a plain field.

#include <cstdint>
#include <string>
#include <vector>

namespace flintmark_test {

class PeModuleBuilder {
 public:
  enum SectionId { kText, kData, kVersion, kQordep, kRsrc, kDiscardable, kReloc };

  struct Export {
    std::string name;  // empty: by ordinal only
    uint32_t textOffset = 0;
  };
  struct Import {
    std::string name;  // empty: by ordinal
    uint16_t ordinal = 0;
  };
  struct ImportedDll {
    std::string dll;
    std::vector<Import> imports;
  };
  // A HIGHLOW relocation: the word at the place holds the target's
  // preferred address.
  struct Relocation {
    SectionId placeSection = kText;
    uint32_t placeOffset = 0;
    SectionId targetSection = kData;
    uint32_t targetOffset = 0;
  };
  struct DependencyRecord {
    bool requirement = false;
    std::string name;
    uint16_t major = 0, minor = 0;            // requirement, or the API's upper bound
    uint16_t lowerMajor = 0, lowerMinor = 0;  // API
    bool pointsAtItself = true;
    int lengthOverride = -1;
  };

  std::string name = "TEST.DLL";
  uint16_t machine = 0x14C;
  uint16_t characteristics = 0x2102;
  uint16_t optionalHeaderSize = 224;
  uint16_t magic = 0x10B;
  uint32_t imageBase = 0x10000000;
  uint32_t codeSize = 256;
  uint32_t textPadTo = 0;  // ".text" grows to at least this size
  std::vector<uint8_t> data = std::vector<uint8_t>(64, 0x5A);
  uint32_t dataVirtualSize = 0;  // 0: the data's size
  uint32_t dataCharacteristics = 0xC0000040;
  bool withData = true;
  bool withVersion = true;
  uint32_t versionFirstWord = 1;
  std::string family = std::string("QOR", 4);
  bool discardableVersion = false;
  std::vector<Export> exports = {{"Entry", 0}, {"Helper", 16}};
  uint32_t ordinalBase = 1;
  std::vector<ImportedDll> imports = {{"OS.EXE", {{"QorAlloc", 0}, {"", 7}}}};
  std::vector<Relocation> relocations = {{kText, 4, kData, 8}};
  bool withImportDirectory = true;
  bool withRelocationDirectory = true;
  std::vector<DependencyRecord> dependencies;
  bool withQordep = false;
  bool withVersionResource = false;
  uint16_t fileVersion[4] = {1, 2, 3, 4};
  bool withDiscardableSection = false;
  bool endsWithSignature = false;
  // Raw bytes appended after the last section.
  std::vector<uint8_t> tail;

  std::vector<uint8_t> Build();
  // After Build: a section's relative address and file offset.
  uint32_t SectionRva(SectionId id) const { return rva_[id]; }
  uint32_t SectionFileOffset(SectionId id) const { return raw_[id]; }
  uint32_t ImportTableRva() const { return iatRva_; }
  uint32_t ImportTableSize() const { return iatSize_; }
  // The file offset of the dependency record i (after Build).
  uint32_t DependencyOffset(size_t i) const { return dependencyOffsets_[i]; }

 private:
  uint32_t rva_[7] = {};
  uint32_t raw_[7] = {};
  uint32_t iatRva_ = 0, iatSize_ = 0;
  std::vector<uint32_t> dependencyOffsets_;
};

// Writes bytes to a file; false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace flintmark_test
