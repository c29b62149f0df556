#pragma once
// The device's own memory configuration table, kept in the folder's
// "mct.bin": magic, version, entries {type, length, fields}, a CRC entry
// over everything before it and the end word. The simulator reads and
// writes it with this small codec of its own, so the host's parser is
// checked against an independent encoder.
//
// Addresses are bytes on NOR and block numbers on NAND, as in the table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace devsim {

enum MctType : uint8_t {
  kMctErased = 0,
  kMctOsFixed = 1,
  kMctOsDynamic = 2,
  kMctFlashChip = 3,
  kMctMapping = 4,
  kMctOsNv = 5,
  kMctQcNv = 6,
  kMctFsFixed = 7,
  kMctFsDynamic = 8,
  kMctCrc = 9,
  kMctPassword = 10,
  kMctHwvEntry = 11,
  kMctBranding = 12,
  kMctAppStore = 14,
  kMctBugDisp = 15,
  kMctInstaller = 16,
  kMctDspOs = 18,
  kMctOsExtended = 19,
  kMctBsnRegion = 20,
  kMctFsDynamicMinStart = 21,
  kMctFsFixedMinStart = 22,
  kMctBootromStart = 23,
  kMctBootromNand = 24,
  kMctOsDynamicNand = 25,
  kMctFsDynamicNand = 26,
  kMctOsFixedNand = 27,
  kMctFsFixedNand = 28,
  kMctFlashChipNand = 29,
  kMctOsNvNand = 30,
  kMctInstallerNand = 31,
  kMctEfsModem = 32,
  kMctEfsApps = 33,
  kMctFatFsNand = 34,
  kMctRamChip = 35,
  kMctUmpFixedNand = 36,
  kMctEnhancedNand = 37,
  kMctNandConfig = 38,
  kMctEnd = 255,
};

inline constexpr uint32_t kMctMagic = 0x92BE564Au;
// Tables above this version may carry the resizable NAND layout.
inline constexpr uint32_t kMctResizableVersion = 0x00010011u;

struct MctEntry {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;  // the whole entry, its two header bytes included

  uint32_t Word(size_t offset) const;
  void SetWord(size_t offset, uint32_t value);
  // An entry of `length` bytes whose words at 4, 8, ... are `words`.
  static MctEntry Make(uint8_t type, uint8_t length, std::initializer_list<uint32_t> words);
  // A chip entry (type 3 or 29) with its chip and sub numbers.
  static MctEntry Chip(uint8_t type, uint8_t chip, uint8_t sub, uint32_t first, uint32_t last);
};

// An inclusive range in table units.
struct MctRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

class DeviceMct {
 public:
  // Empty when the bytes are no valid table (bad magic, major version
  // above 1, no CRC entry matching the bytes before it).
  static std::optional<DeviceMct> Decode(const std::vector<uint8_t>& bytes);
  // Header, entries, the CRC entry and the end word.
  std::vector<uint8_t> Encode() const;

  uint32_t version = 0x00010000u;
  // Without the CRC entry and the end word.
  std::vector<MctEntry> entries;

  const MctEntry* Find(uint8_t type) const;
  MctEntry* Find(uint8_t type);
  // Removes every entry of the type; false when there was none.
  bool Remove(uint8_t type);

  bool IsNand() const { return Find(kMctFlashChipNand) != nullptr; }
  bool HasUmpLayout() const;
  // Where the OS starts: MCT_OS_FIXED, MCT_OS_DYNAMIC, MCT_OS_FIXED_NAND,
  // MCT_OS_DYNAMIC_NAND, the first present.
  std::optional<uint32_t> OsStart() const;
  // The ranges a nuke erases: every partition but the bootrom, the
  // branding, the serial-number region and the table itself; a dynamic OS
  // reaches to the dynamic file system's end. The password entry covers
  // one sector of `passwordSectorSize` bytes.
  std::vector<MctRange> Partitions(uint32_t passwordSectorSize) const;
};

// "<folder>/mct.bin"; nullopt when missing or invalid.
std::optional<DeviceMct> ReadDeviceMct(const std::filesystem::path& folder);
bool WriteDeviceMct(const std::filesystem::path& folder, const DeviceMct& table);
bool RemoveDeviceMct(const std::filesystem::path& folder);

}  // namespace devsim
