#pragma once
// A device's flash layout: its memory configuration table combined with the
// bootrom metrics, the flash chip tables and the RAM ranges of the selected
// hardware row, turned into the questions the flashing engine asks. NOR
// regions are byte addresses, NAND regions count blocks.
//
// Every query walks the table from its start; nothing is cached.

#include <cstdint>
#include <string>

#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/memory/MemoryConfigTable.h"
#include "cfp/model/memory/MemoryRegion.h"
#include "cfp/model/memory/SectorSizeProvider.h"

namespace QOR_CFP {

class Bootrom;
class HardwareSpecifics;
class Notifier;
class OS;

class MemoryMap : public SectorSizeProvider {
 public:
  // The hardware specifics must outlive the map.
  explicit MemoryMap(HardwareSpecifics* hardware);
  ~MemoryMap() override = default;

  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  void SetMapOption(bool flag) { mapOption_ = flag; }
  // The NOR chip models the map reads (the built-in table by default); the
  // table must outlive the map.
  void SetNorFlashChips(const NorFlashChipTable& table) { norChips_ = &table; }

  // From the bootrom metrics (and with loadTable its table, or the default
  // for its hardware id): 0, 4 no metrics, 2, 8, 9 or a table error.
  int InitFromBootrom(const Bootrom& bootrom, bool loadTable);
  // A table as the RAM loader reports it, with the flash descriptors or,
  // without them, one derived from the total flash size.
  int LoadMCT(const void* data, uint32_t length, uint32_t hardwareId, const FlashDescriptor* descriptors);
  // False when refused (null, or a NAND chip of unknown page size).
  bool SetFlashInfo(const FlashDescriptor* descriptors);
  // Records the OS range of present OS metrics: 0, 4 (metrics not set),
  // 43 (no flash chip or no file-system entry).
  int SetOS(const OS& os);

  // True once SetOS recorded a present OS's range.
  bool KnowsOSRange() const { return osKnown_; }
  bool HasFlashInfo() const { return flashInfo_; }
  // The first descriptor slot, or null without flash info.
  const FlashDescriptor* GetFlashInfo() const { return flashInfo_ ? slots_ : nullptr; }
  int GetFlashChipCount() const { return slotCount_; }
  int GetMCTFlashChipCount() const;
  // The chip entry's addresses (bytes, also on NAND): 0, 4 or 43.
  int GetFlashChipBase(int index, uint64_t* address) const;
  int GetFlashChipEnd(int index, uint64_t* address) const;
  int GetFlashChipNumber(int index, uint32_t* chip, uint32_t* sub) const;
  // All entries of the chip with the chip model's extra bytes; 0 when the
  // model has none.
  uint64_t GetFlashChipSize(uint32_t chip) const;
  // 0 with the extra size (0 on NAND), 9 when the chip model has none.
  int GetChipExtraSize(uint32_t address, uint32_t* size) const;
  int GetChipExtraSizeByIndex(int index, uint32_t* size) const;
  uint64_t GetTotalFlashSize() const;

  // The flash id of the slot holding the address, or 2.
  uint32_t FindChipAtAddress(uint32_t address, bool skip = false) const;
  // The erase sector at the address (NAND: the block size); 0 when unknown.
  uint32_t GetSectorSize(uint32_t address) const override;
  uint32_t AlignDownToSector(uint32_t address) const;
  // The chip-relative address, or 0xFFFFFFFF.
  uint32_t TranslateAddress(uint32_t address) const;
  bool GetChipRange(uint32_t chip, uint32_t sub, uint32_t* address, uint32_t* last) const;

  int GetFlashRange(int index, MemoryRegion& region) const;
  int GetFlashRangeCount() const;
  int GetOSRegion(MemoryRegion& region) const;
  int IsOSDynamic(bool* dynamic) const;
  int GetDSPOSRegion(MemoryRegion& region) const;
  int GetOSExtRegion(MemoryRegion& region) const;
  int GetInstallerRegion(MemoryRegion& region) const;
  int GetUMPRegion(MemoryRegion& region) const;
  int GetPasswordSector(MemoryRegion& region) const;
  int GetQCNVRegion(MemoryRegion& region) const;
  int GetOSNVRegion(int index, MemoryRegion& region) const;

  int GetFSRegionCount() const;
  int GetFSRegion(int index, MemoryRegion& region) const;
  // The address (NAND: block), or 0xFFFFFFFF when it cannot be given.
  uint32_t GetFSRegionStart(int index) const;
  uint32_t GetFSRegionEnd(int index) const;
  uint32_t GetFSSectorSize() const;
  uint32_t GetFSSectorCount() const;
  bool IsFSFixed() const;

  int GetUsableFlashSize(uint64_t* bytes) const;
  int SumRegionSizes(int type, uint64_t* bytes) const;
  bool HasUMPLayout() const;
  int GetSpaceAfterUMP(uint64_t* bytes) const;

  int GetBootRegion(MemoryRegion& region, uint32_t hardwareId) const;
  int GetMCTSector(MemoryRegion& region) const;

  // 0, 4 or 25; the reason is written into the buffer, cut to its size.
  int ValidateRange(const MemoryRegion& region, char* buffer, uint32_t size, bool nonSecure) const;
  int ValidateSecureRange(const MemoryRegion& region, char* buffer, uint32_t size) const;
  int ValidateRAMRange(const MemoryRegion& region, char* buffer, uint32_t size) const;
  int ValidateRegionSectors(const MemoryRegion& region) const;

  void Dump(Notifier* notifier, int level, const char* label) const;

  const MemoryConfigTable& GetTable() const { return table_; }
  bool IsSecure() const { return secure_; }
  bool IsNAND() const { return nand_; }
  uint32_t GetNandId() const { return nandId_; }
  uint32_t GetPageSize() const { return pageSize_; }
  uint32_t GetBlockSize() const { return blockSize_; }
  uint32_t GetBlockCount() const { return blockCount_; }

 private:
  const uint8_t* Find(int type, const uint8_t* after = nullptr) const { return table_.FindEntry(type, after); }
  bool Has(int type) const { return Find(type) != nullptr; }
  int ChipEntryType() const { return nand_ ? MCT_FLASH_CHIP_NAND : MCT_FLASH_CHIP; }
  const uint8_t* ChipEntry(int index) const;
  const uint8_t* FSRegionEntry(int index) const;
  int FSRegionBounds(int index, uint32_t* start, uint32_t* end) const;
  void SetRegion(MemoryRegion& region, uint32_t start, uint32_t end) const;
  // The first entry of the type whose start and end are its words at 4 and 8.
  int StartEndRegion(int type, MemoryRegion& region) const;
  void ResetSlots();

  bool flashInfo_ = false;
  bool secure_ = false;
  bool mapOption_ = false;
  uint32_t osStart_ = 0;
  uint32_t osEnd_ = 0;  // exclusive
  bool osKnown_ = false;
  FlashDescriptor slots_[kMaxFlashDescriptors];
  int slotCount_ = 0;
  HardwareSpecifics* hardware_;
  const NorFlashChipTable* norChips_;
  bool nand_ = false;
  uint32_t nandId_ = 0;
  uint32_t blockSize_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t pageSize_ = 0;
  MemoryConfigTable table_;
};

}  // namespace QOR_CFP
