/*
 * Builds complete simulated devices from a preset name: a flash geometry, a partition table that
 * matches it, and the bootrom metrics that describe it. FindDevicePreset turns the name into a
 * DevicePreset held in memory, and WritePresetFiles later puts that value on disk. Writing goes in
 * a fixed order: geometry and table first, then the flash store opened over them, then the boot
 * bytes, and last the steps other code has added. Those steps are the one piece of shared state
 * here, a process-wide list behind a mutex.
 */
#include "platform/devsim/ramloader/DevicePresets.h"

#include <cstring>
#include <mutex>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

constexpr uint32_t kNorBase = 0x01000000u;
[[maybe_unused]] constexpr uint32_t kNorChip = 0x88650089u;
constexpr uint32_t kNorChipSize = 0x800000u;
constexpr uint32_t kNandId = 0xA1ECu;
constexpr uint32_t kNandBlocks = 1024;
constexpr uint32_t kNandBlock = 0x20000;
constexpr uint32_t kNandPage = 2048;

// Allocated once and not destroyed, so code that runs during static initialisation or at exit can
// still take the lock.
std::mutex& StepLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Hold StepLock() around every use of this list. Like the mutex it is left allocated, so steps can
// be added before main starts.
std::vector<PresetStep>& Steps() {
  static std::vector<PresetStep>* steps = new std::vector<PresetStep>;
  return *steps;
}

// The geometry keeps FlashGeometry's default base and sector layout, so kNorBase and kNorChipSize
// have to agree with those defaults.
DevicePreset Nor(const std::string& name, uint32_t chips) {
  DevicePreset p;
  p.name = name;
  p.flash.chipId = kNorChip;
  p.flash.chips = chips;
  // Last byte of the flash, inclusive: 0x017FFFFF for one chip, 0x01FFFFFF for two. The top
  // partitions below are measured back from it, so they move up with a second chip.
  const uint32_t end = kNorBase + chips * kNorChipSize - 1;
  p.table.version = 0x00010000u;
  for (uint32_t chip = 0; chip < chips; ++chip)
    p.table.entries.push_back(MctEntry::Chip(kMctFlashChip, static_cast<uint8_t>(chip), 0,
                                             kNorBase + chip * kNorChipSize,
                                             kNorBase + (chip + 1) * kNorChipSize - 1));
  // Bootrom in the first 32 KiB, the table at 0xE000; the OS from the
  // first 64 KiB sector; NV and the password sector at the top.
  p.table.entries.push_back(MctEntry::Make(kMctPassword, 8, {end - 0xFFFF}));
  // With one chip the file system ends at 0x017CFFFF, one byte below NV.
  p.table.entries.push_back(MctEntry::Make(kMctFsDynamic, 16, {0x10000, end - 0x30000, 0x10000}));
  p.table.entries.push_back(MctEntry::Make(kMctOsDynamic, 8, {kNorBase + 0x10000}));
  // With one chip NV runs from 0x017D0000 to 0x017EFFFF, and the password sector starts right
  // after it at 0x017F0000.
  p.table.entries.push_back(MctEntry::Make(kMctOsNv, 20, {0x10000, end - 0x2FFFF, end - 0x10000, 0x10000}));
  return p;
}

// Partition entries here hold block numbers, not byte addresses, and their last block is
// inclusive.
DevicePreset Nand(const std::string& name, bool ump, int kind) {
  DevicePreset p;
  p.name = name;
  p.flash.nand = true;
  p.flash.base = 0;
  p.flash.chipId = kNandId;
  p.flash.blockCount = kNandBlocks;
  p.flash.blockSize = kNandBlock;
  p.flash.pageSize = kNandPage;
  p.flash.spareBytes = 64;
  p.flash.kind = kind;
  p.flash.sectorRuns.clear();
  p.table.version = ump ? kMctResizableVersion : 0x00010010u;
  // Block 0 the bootrom, block 1 the table, NV in 2-5, the OS from 8.
  p.table.entries.push_back(MctEntry::Chip(kMctFlashChipNand, 0, 0, 0, kNandBlocks - 1));
  p.table.entries.push_back(MctEntry::Make(kMctBootromNand, 12, {0, 0}));
  p.table.entries.push_back(MctEntry::Make(kMctOsNvNand, 12, {2, 5}));
  MctEntry config = MctEntry::Make(kMctNandConfig, 12, {kNandPage, kNandBlock});
  p.table.entries.push_back(config);
  if (ump) {
    // The three partitions must touch without overlapping: 128 blocks of OS (16 MiB), 8 of UMP (1
    // MiB), and 880 for the file system up to block 1023.
    p.table.entries.push_back(MctEntry::Make(kMctOsFixedNand, 12, {8, 135}));
    p.table.entries.push_back(MctEntry::Make(kMctUmpFixedNand, 12, {136, 143}));
    p.table.entries.push_back(MctEntry::Make(kMctFsFixedNand, 12, {144, kNandBlocks - 1}));
  } else {
    // The dynamic entries give just the two ends, the OS's first block and the file system's last;
    // no boundary between them is recorded.
    p.table.entries.push_back(MctEntry::Make(kMctOsDynamicNand, 8, {8}));
    p.table.entries.push_back(MctEntry::Make(kMctFsDynamicNand, 8, {kNandBlocks - 1}));
  }
  return p;
}

// Little-endian, and the four bytes must already exist: 0x00060011 is stored as 11 00 06 00.
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies no terminator; the zeroed block around the text supplies it, so a text must stay shorter
// than the gap to the next field.
void PutText(std::vector<uint8_t>& bytes, size_t at, const char* text) { std::memcpy(&bytes[at], text, strlen(text)); }

}  // namespace

// Keep in step with the names FindDevicePreset compares against.
std::vector<std::string> DevicePresetNames() { return {"nor", "nor-2chip", "nor-radio", "nand", "nand-ump"}; }

// The kind is checked before the name, so a value other than 1 or 2 yields nothing even for a NOR
// preset that would not use it.
std::optional<DevicePreset> FindDevicePreset(const std::string& name, int nandKind) {
  if (nandKind != 1 && nandKind != 2) return std::nullopt;
  if (name == "nor") return Nor(name, 1);
  if (name == "nor-2chip") return Nor(name, 2);
  if (name == "nor-radio") {
    DevicePreset p = Nor(name, 1);
    p.radio = true;
    // A DSP OS partition between the file system and NV: the dynamic OS and
    // file system give up their top 832 KiB to it.
    constexpr uint32_t kDspStart = kNorBase + 0x700000u;
    // Comes to 0x017CFFFF, the old end of the file system, so the DSP partition (0x01700000 on,
    // 0xD0000 bytes) fills exactly the space between the shortened file system and NV.
    constexpr uint32_t kDspEnd = kNorBase + kNorChipSize - 0x30001u;
    for (MctEntry& entry : p.table.entries)
      if (entry.type == kMctFsDynamic) entry = MctEntry::Make(kMctFsDynamic, 16, {0x10000, kDspStart - 1, 0x10000});
    p.table.entries.push_back(MctEntry::Make(kMctDspOs, 12, {kDspStart, kDspEnd}));
    return p;
  }
  if (name == "nand") return Nand(name, false, nandKind);
  if (name == "nand-ump") return Nand(name, true, nandKind);
  return std::nullopt;
}

std::vector<uint8_t> PresetBootromMetrics(const DevicePreset& preset, uint32_t hardwareId) {
  std::vector<uint8_t> m(180, 0);
  // A NAND bootrom names its chip (metrics 0x60011 on); a NOR one's metrics
  // predate the flash id, which the map would read as a NAND chip's.
  PutWord(m, 0, preset.flash.nand ? 0x00060011u : 0x00060010u);
  PutWord(m, 4, 180);
  PutWord(m, 8, 0x04000000u);
  PutWord(m, 12, hardwareId);
  PutText(m, 16, "Simulated bootrom");
  PutText(m, 80, "devsim");
  PutText(m, 96, "Jan  1 2008");
  PutText(m, 112, "12:00:00");
  m[130] = m[131] = 0xFF;
  PutWord(m, 156, preset.flash.nand ? 0x10u : 0x01u);  // drivers: NAND or not
  // The last word of the 180 bytes; on NOR it stays zero.
  if (preset.flash.nand) PutWord(m, 176, preset.flash.chipId);
  return m;
}

// Only ever turns the modem on. For a preset without a radio the identity is left as the caller
// filled it.
void ApplyPresetIdentity(const DevicePreset& preset, DeviceIdentity* identity) {
  if (!preset.radio) return;
  identity->modem = true;
  identity->radioGeneration = 2;
}

// Stops at the first failure and leaves the files already written in place. The caller must pass a
// valid error pointer, since it is written without a check.
bool WritePresetFiles(const std::string& deviceName, const DevicePreset& preset, std::string* error) {
  const std::filesystem::path folder = DeviceFolderPath(deviceName);
  if (!WritePrivateFile(folder / "flash", FormatFlashGeometry(preset.flash)) || !WriteDeviceMct(folder, preset.table)) {
    *error = "cannot write the flash shape or the table";
    return false;
  }
  auto store = FlashStore::Open(folder, preset.flash, error);
  if (!store) return false;
  // A boot region that holds bytes, so that its hash means something.
  std::vector<uint8_t> code(0x4000);
  // The i >> 8 term makes each 256-byte stretch differ from the others: byte 0 is 0 and byte 256
  // is 1, where i * 131 alone would repeat.
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  if (!store->Program(preset.flash.base, code.data(), static_cast<uint32_t>(code.size()))) {
    *error = "cannot write the boot region";
    return false;
  }
  std::vector<PresetStep> steps;
  {
    // The steps are copied under the lock and run after it is released, so a step may itself call
    // AddPresetStep without deadlock; what it adds takes effect from the next preset.
    std::lock_guard<std::mutex> hold(StepLock());
    steps = Steps();
  }
  for (const PresetStep& step : steps)
    if (!step(deviceName, preset, error)) return false;
  return true;
}

// Steps run in the order they were added. Nothing filters duplicates, so a step added twice runs
// twice.
void AddPresetStep(PresetStep step) {
  std::lock_guard<std::mutex> hold(StepLock());
  Steps().push_back(std::move(step));
}

}  // namespace devsim
