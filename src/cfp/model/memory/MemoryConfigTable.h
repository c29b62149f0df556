#pragma once
// A device's memory configuration table (MCT): where the OS, the file
// system, the NV areas and the flash chips lie. Holds one validated copy of
// the binary form, or a built-in default chosen by hardware id. Entries are
// handed out as pointers into the copy; they stay valid until the next load
// or destruction.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QOR_CFP {

class Notifier;

// Entry types; an entry is {type, length, fields...}, lengths include the
// two header bytes.
enum MCTEntryType : uint8_t {
  MCT_ERASED = 0,
  MCT_OS_FIXED = 1,
  MCT_OS_DYNAMIC = 2,
  MCT_FLASH_CHIP = 3,
  MCT_MAPPING = 4,
  MCT_OS_NV = 5,
  MCT_QC_NV = 6,
  MCT_FS_FIXED = 7,
  MCT_FS_DYNAMIC = 8,
  MCT_CRC = 9,
  MCT_PASSWORD = 10,
  MCT_HWV_ENTRY = 11,
  MCT_BRANDING = 12,
  MCT_APPSTORE = 14,
  MCT_BUGDISP = 15,
  MCT_INSTALLER = 16,
  MCT_DSP_OS = 18,
  MCT_OS_EXTENDED = 19,
  MCT_BSN_REGION = 20,
  MCT_FS_DYNAMIC_MINSTART = 21,
  MCT_FS_FIXED_MINSTART = 22,
  MCT_BOOTROM_START = 23,
  MCT_BOOTROM_NAND = 24,
  MCT_OS_DYNAMIC_NAND = 25,
  MCT_FS_DYNAMIC_NAND = 26,
  MCT_OS_FIXED_NAND = 27,
  MCT_FS_FIXED_NAND = 28,
  MCT_FLASH_CHIP_NAND = 29,
  MCT_OS_NV_NAND = 30,
  MCT_INSTALLER_NAND = 31,
  MCT_EFS_MODEM_PARTITION = 32,
  MCT_EFS_APPS_PARTITION = 33,
  MCT_FAT_FS_NAND = 34,
  MCT_RAM_CHIP = 35,
  MCT_UMP_FIXED_NAND = 36,
  MCT_ENHANCED_NAND = 37,
  MCT_NAND_CFG = 38,
  MCT_END = 255,
};

constexpr uint32_t kMCTMagic = 0x92BE564Au;
// FindEntry and CountEntries with this type match every entry.
constexpr int kAnyMCTEntry = 256;

class MemoryConfigTable {
 public:
  // With data it loads them (see Load).
  explicit MemoryConfigTable(const void* data = nullptr, uint32_t length = 0, uint32_t hardwareId = 0);
  virtual ~MemoryConfigTable() = default;

  // Data that start with the magic are copied and validated; anything else
  // picks the built-in default for the hardware id. 0, 8 (no default for
  // this hardware), 10 (major version above 1), 43 (no valid CRC entry).
  int Load(const void* data, uint32_t length, uint32_t hardwareId);

  bool IsValid() const { return valid_; }
  uint32_t GetVersion() const;
  // The table bytes (null when invalid) and their length.
  const uint8_t* GetData() const { return valid_ ? bytes_.data() : nullptr; }
  uint32_t GetLength() const { return valid_ ? static_cast<uint32_t>(bytes_.size()) : 0; }

  // The next entry of `type` after `after` (from the first when null);
  // kAnyMCTEntry matches every type. Null when none or invalid.
  const uint8_t* FindEntry(int type, const uint8_t* after = nullptr) const;
  int CountEntries(int type) const;

  // The report, through the notifier's Print, at level 2 only.
  void Dump(Notifier* notifier, int level, const char* label = nullptr) const;

  // Little-endian word at `offset` inside an entry.
  static uint32_t EntryWord(const uint8_t* entry, unsigned offset);

 private:
  // Length of the well-formed entry at `offset`, or 0 when the walk ends
  // there: end marker, length 0, shorter than its type, past the table.
  uint32_t EntryLengthAt(size_t offset) const;

  std::vector<uint8_t> bytes_;
  bool valid_ = false;
};

}  // namespace QOR_CFP
