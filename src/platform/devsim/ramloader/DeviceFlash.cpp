/*
 * Joins the folder's configuration table, which names places in table units, with the flash store,
 * which works in byte addresses; UnitAddress translates between them. The table is read from the
 * folder again by each method that needs it, so a saved change counts at once. OsMetricsAt finds
 * the record that KernelMetricsAt and OsSizeAt take their fields from. The two functions at the
 * end open the store by device name and hand over to a temporary DeviceFlash.
 */
#include "platform/devsim/ramloader/DeviceFlash.h"

#include <algorithm>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"

namespace devsim {

namespace {

constexpr uint32_t kMaxMetrics = 1024;
constexpr uint32_t kOldMetricsVersion = 0x10000;

uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

DeviceFlash::DeviceFlash(FlashStore& store, std::filesystem::path folder)
    : store_(store), folder_(std::move(folder)) {}

// On NOR the unit already is the address. On NAND it is a block number: with blocks of 0x20000
// bytes, unit 3 is base + 0x60000.
bool DeviceFlash::UnitAddress(uint32_t unit, uint32_t* address) const {
  const FlashGeometry& g = store_.Geometry();
  if (!g.nand) {
    *address = unit;
    return store_.Contains(unit, 1);
  }
  if (unit >= g.blockCount) return false;
  *address = g.base + unit * g.blockSize;
  return true;
}

bool DeviceFlash::EraseRange(const MctRange& range, uint32_t command) {
  const FlashGeometry& g = store_.Geometry();
  uint32_t first = 0, last = 0;
  if (!UnitAddress(range.first, &first) || !UnitAddress(range.last, &last)) return false;
  // On NAND the last address so far is only the start of the last block, so the rest of that block
  // is added. With base 0 and blocks of 0x20000, units 2 to 3 cover 0x40000 to 0x7FFFF.
  if (g.nand) last += g.blockSize - 1;
  uint32_t start = 0, size = 0;
  if (!store_.UnitOf(first, &start, &size)) return false;
  // The 64-bit position can step past the top of the 32-bit address space; a 32-bit one would wrap
  // to 0 and the loop would not end.
  for (uint64_t at = start; at <= last;) {
    // A failure here leaves the units before it erased, with no journal entry.
    if (!store_.UnitOf(static_cast<uint32_t>(at), &start, &size) || !store_.EraseUnit(start)) return false;
    at = uint64_t{start} + size;
  }
  // The journal gets the range as asked for, not the wider area of whole erase units: the first
  // table unit as it stands and the length in bytes.
  store_.Journal({command, range.first, last - first + 1, true});
  return true;
}

bool DeviceFlash::ErasePartitions(uint32_t command) {
  // The table comes first, so a device without one also keeps its metrics files.
  const std::optional<DeviceMct> table = Table();
  if (!table) return false;
  // The metrics of what the partitions held go with them.
  for (const char* name : {"dspos-metrics.bin", "kernel-metrics.bin", "app-metrics.bin", "installer-metrics.bin",
                           "svn.bin"}) {
    std::error_code ec;
    // The result is ignored, since a file that is not there is no failure.
    std::filesystem::remove(folder_ / name, ec);
  }
  uint32_t passwordSector = 0;
  // The password entry gives only a start, so its size is taken from the erase unit there. Size 0
  // makes Partitions leave the password out.
  if (const MctEntry* password = table->Find(kMctPassword)) {
    uint32_t start = 0;
    if (!store_.UnitOf(password->Word(4), &start, &passwordSector)) passwordSector = 0;
  }
  bool ok = true;
  // EraseRange stands before ok, so one failed range does not keep the later ones from being
  // erased.
  for (const MctRange& range : table->Partitions(passwordSector)) ok = EraseRange(range, command) && ok;
  return ok;
}

std::optional<std::vector<uint8_t>> DeviceFlash::OsMetricsAt(uint32_t unit) const {
  uint32_t at = 0;
  uint8_t header[44];
  // The 44 bytes reach just to the end of word 10, the last header word used.
  if (!UnitAddress(unit, &at) || !store_.Read(at, sizeof header, header)) return std::nullopt;
  const uint32_t tag = Word(header + 32);
  if (std::find(std::begin(kOsHeaderTags), std::end(kOsHeaderTags), tag) == std::end(kOsHeaderTags))
    return std::nullopt;
  // The metrics record lies inside the image, behind the header.
  const uint32_t offset = Word(header + 40) - Word(header + 36);
  // Both words are device addresses, so their difference is the record's distance from the image
  // start: 0x10040800 less 0x10040000 is 0x800. An offset below 44 would fall into the header.
  if (offset < sizeof header || !store_.Contains(at + offset, 8)) return std::nullopt;
  uint8_t head[8];
  store_.Read(at + offset, 8, head);
  // The old version has a fixed size, later ones state theirs in the second word. The clamp bounds
  // what flash contents can ask for: 5000 becomes 1024, 0 becomes 8.
  uint32_t length = Word(head) == kOldMetricsVersion ? 128 : Word(head + 4);
  length = std::clamp<uint32_t>(length, 8, kMaxMetrics);
  std::vector<uint8_t> metrics(length);
  if (!store_.Contains(at + offset, length) || !store_.Read(at + offset, length, metrics.data())) return std::nullopt;
  return metrics;
}

std::optional<std::vector<uint8_t>> DeviceFlash::KernelMetricsAt(uint32_t unit) const {
  constexpr uint32_t kKernelMetricsSize = 124;
  const auto metrics = OsMetricsAt(unit);
  // The size of 172 makes the word at 168 readable.
  if (!metrics || metrics->size() < 172 || Word(metrics->data()) < 0x30003) return std::nullopt;
  uint32_t at = 0;
  uint8_t header[44];
  if (!UnitAddress(unit, &at) || !store_.Read(at, sizeof header, header)) return std::nullopt;
  const uint32_t start = Word(metrics->data() + 8), end = Word(metrics->data() + 12);
  const uint32_t address = Word(metrics->data() + 168);
  // The record must start after the OS start and lie wholly before its end.
  if (address <= start || address >= end || end - address < kKernelMetricsSize) return std::nullopt;
  const uint32_t offset = address - Word(header + 36);
  std::vector<uint8_t> kernel(kKernelMetricsSize);
  if (!store_.Contains(at + offset, kKernelMetricsSize) || !store_.Read(at + offset, kKernelMetricsSize, kernel.data()))
    return std::nullopt;
  return kernel;
}

uint32_t DeviceFlash::OsSizeAt(uint32_t unit) const {
  const auto metrics = OsMetricsAt(unit);
  // The old version is not read for a size, so it gives 0 as if there were no OS.
  if (!metrics || metrics->size() < 16 || Word(metrics->data()) == kOldMetricsVersion) return 0;
  const uint32_t start = Word(metrics->data() + 8), end = Word(metrics->data() + 12);
  return end > start ? end - start : 0;
}

DeviceMode DeviceFlash::ModeAfterExit() const {
  const FlashGeometry& g = store_.Geometry();
  const std::optional<DeviceMct> table = Table();
  const std::optional<uint32_t> os = table ? table->OsStart() : std::nullopt;
  uint32_t address = 0, start = 0, size = 0;
  if (!os || !UnitAddress(*os, &address) || !store_.UnitOf(address, &start, &size))
    return store_.IsErased(g.base, g.Size()) ? DeviceMode::Bootrom : DeviceMode::Os;
  return store_.IsErased(start, size) ? DeviceMode::Bootrom : DeviceMode::Os;
}

std::vector<uint8_t> DeviceFlash::BootRegion() const {
  const FlashGeometry& g = store_.Geometry();
  const std::optional<DeviceMct> table = Table();
  uint32_t first = g.base, length = std::min<uint32_t>(0x8000, g.Size());
  const MctEntry* nand = table ? table->Find(kMctBootromNand) : nullptr;
  const MctEntry* nor = table ? table->Find(kMctBootromStart) : nullptr;
  uint32_t last = 0;
  // Both fields name whole blocks, so one block size is added to the distance: blocks 0 to 1 of
  // 0x20000 bytes give 0x40000. Without a usable entry NAND gives one block, not 32 KiB.
  if (nand && UnitAddress(nand->Word(4), &first) && UnitAddress(nand->Word(8), &last) && last >= first)
    length = last - first + g.blockSize;
  else if (nor && store_.Contains(nor->Word(4), 1) && nor->Word(8) >= nor->Word(4))
    first = nor->Word(4), length = nor->Word(8) - nor->Word(4) + 1;
  else if (g.nand)
    length = g.blockSize;
  if (!store_.Contains(first, length)) return {};
  std::vector<uint8_t> bytes(length);
  store_.Read(first, length, bytes.data());
  return bytes;
}

namespace {

// A device whose flash was never touched keeps no flash file: it holds
// whatever OS its mode says.
bool HasFlashFile(const std::string& deviceName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(DeviceFolderPath(deviceName) / "flash.bin", ec);
}

}  // namespace

DeviceMode DeviceModeAfterExit(const std::string& deviceName) {
  FlashGeometry geometry;
  std::string error;
  // Each failure on the way answers Os; only a store that opens is asked.
  if (!HasFlashFile(deviceName) || !ReadDeviceFlashGeometry(deviceName, &geometry, &error)) return DeviceMode::Os;
  auto store = FlashStore::Open(DeviceFolderPath(deviceName), geometry, &error);
  if (!store) return DeviceMode::Os;
  return DeviceFlash(*store, DeviceFolderPath(deviceName)).ModeAfterExit();
}

void NukeDeviceFlash(const std::string& deviceName) {
  FlashGeometry geometry;
  std::string error;
  if (!HasFlashFile(deviceName) || !ReadDeviceFlashGeometry(deviceName, &geometry, &error)) return;
  auto store = FlashStore::Open(DeviceFolderPath(deviceName), geometry, &error);
  if (store) DeviceFlash(*store, DeviceFolderPath(deviceName)).ErasePartitions(0xF008);
}

}  // namespace devsim
