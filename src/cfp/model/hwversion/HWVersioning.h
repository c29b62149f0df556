#pragma once
// A hardware-version description: the text file that states everything the
// factory knows of one hardware variant (hardware id, POP and PCB numbers,
// chip program names, HWV entries, flash chips and the complete memory
// configuration table) as keyword lines. LoadFile reads and checks it,
// including the table's layout against the flash chips; BuildMCT gives the
// binary table.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cfp/model/memory/FlashChipTables.h"

namespace QOR_CFP {

class MemoryMap;
class Notifier;

// Results of HWVersioning::LoadFile beyond 0.
enum HWVersioningResult : int {
  kHwvOk = 0,
  kHwvCannotOpen = 2,
  kHwvReadError = 3,
  kHwvFormatTooNew = 4,
  kHwvNoPopNumber = 6,
  kHwvNoFileVersion = 7,
  kHwvNoFormatVersion = 8,
  kHwvNoHardwareId = 9,
  kHwvNoEntries = 10,
  kHwvEntryCount = 13,
  kHwvEntryValue = 16,
  kHwvBadVersion = 17,
  kHwvBadNumber = 18,
  kHwvSecondInformation = 19,
  kHwvSecondVersion = 20,
  kHwvSecondHardwareId = 23,
  kHwvSecondCount = 24,
  kHwvBootFlashAfterDescriptor = 25,
  kHwvSyntax = 26,
  kHwvLineTooLong = 27,
  kHwvTableLineCount = 28,
  kHwvTableValue = 29,
  kHwvSecondFrequencyMap = 31,
  kHwvBadTable = 32,
  kHwvOutsideFlash = 33,
  kHwvOverlap = 34,
  kHwvTooMany = 35,
  kHwvBadChip = 36,
  kHwvWriteProtected = 37,
  kHwvNoDescriptor = 38,
  kHwvNotInFormat = 39,
  kHwvOlderFormat = 40,
  kHwvNoPcbNumber = 41,
  kHwvBadPopNumber = 42,
  kHwvBadPcbNumber = 43,
  kHwvNoDescriptorFrom06 = 44,
  kHwvBootFlashFormat = 45,
  kHwvOcamRequired = 46,
  kHwvOcamNotAllowed = 47,
  kHwvSecondOcam = 48,
  kHwvSectorMismatch = 49,
  kHwvOcamIn07 = 50,
  kHwvSecondNameSlot = 52,
  kHwvNameSlots = 53,
  kHwvBadName = 54,
  kHwvNoNames = 55,
  kHwvTooManyBlocks = 57,
};

class HWVersioning {
 public:
  HWVersioning();
  virtual ~HWVersioning();

  HWVersioning(const HWVersioning&) = delete;
  HWVersioning& operator=(const HWVersioning&) = delete;

  // Frees everything and returns to the empty state.
  void Reset();

  // 0 valid; 40 valid but of a format older than 0.9.3.0; any other code:
  // not valid.
  int LoadFile(const char* path);

  // The binary table of the description's table lines ((entry bytes + 8) / 4
  // + 3 words), or null without table lines.
  std::unique_ptr<uint32_t[]> BuildMCT(uint32_t* wordCount) const;

  void Dump(Notifier* notifier, int level) const;

  // The NOR chip models the layout checks read (the built-in table by
  // default); the table must outlive the object.
  void SetNorFlashChips(const NorFlashChipTable& table) { norChips_ = &table; }

  bool IsValid() const { return valid_; }
  uint32_t GetBootFlashID() const;
  // True with the value of the first entry of the class.
  bool FindHWVValue(uint32_t hwvClass, uint32_t* value) const;
  uint32_t GetSWCompatibility() const;
  const char* GetPrgName(uint32_t index) const;
  const char* GetVandrelPrgName() const;
  uint32_t GetFileVersion() const;
  uint32_t GetFormatVersion() const;
  uint32_t GetHardwareID() const;
  uint32_t GetFrequencyMap() const;
  const char* GetPOPNumber() const;
  const char* GetPCBNumber() const;
  // The flash descriptors, ended by one of id 0 (null while not valid), for
  // filling a memory map through MemoryMap::LoadMCT.
  const FlashDescriptor* GetFlashDescriptors() const;
  int GetFlashDescriptorCount() const { return valid_ ? descriptorCount_ : 0; }
  // True when a table region had to be split where two flash ranges meet.
  bool IsSplit() const { return split_; }

 private:
  struct Region {
    uint64_t start;
    uint64_t end;
  };

  int ParseLine(const std::vector<std::string>& tokens);
  int ParseTableLine(const std::vector<std::string>& tokens, int type);
  int CheckComplete();
  int ValidateLayout();
  int CollectRegions(MemoryMap& map, const std::vector<Region>& ranges, std::vector<Region>& regions);
  int AddDescriptor(const FlashDescriptor& descriptor);

  std::vector<std::pair<uint8_t, uint8_t>> entries_;
  int64_t declaredEntries_ = -1;
  std::string pop_;
  std::string pcb_;
  bool hasPop_ = false;
  bool hasPcb_ = false;
  bool hasInformation_ = false;
  uint32_t fileVersion_ = 0xFFFFFFFFu;
  uint32_t formatVersion_ = 0xFFFFFFFFu;
  uint32_t hardwareId_ = 0xFFFFFFFFu;
  uint32_t frequencyMap_ = 0xFFFFFFFFu;
  bool hasFileVersion_ = false;
  bool hasFormatVersion_ = false;
  bool hasHardwareId_ = false;
  bool hasFrequencyMap_ = false;
  FlashDescriptor descriptors_[kMaxFlashDescriptors + 1];
  int descriptorCount_ = 0;
  int64_t declaredNames_ = -1;
  std::map<uint32_t, std::string> names_;
  std::string vandrelName_;
  bool hasVandrelName_ = false;
  char ocam_[33];
  bool hasOcam_ = false;
  bool writeProtectionDisabled_ = false;
  bool specialCpu_ = false;
  bool osExtended_ = false;
  bool split_ = false;
  std::vector<uint8_t> table_;
  int64_t declaredTableLines_ = -1;
  int64_t tableLines_ = 0;
  int line_ = 0;
  bool valid_ = false;
  const NorFlashChipTable* norChips_;
};

}  // namespace QOR_CFP
