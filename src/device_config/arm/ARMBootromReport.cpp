/*
 * Logs an ARM bootrom's metrics and works out how much flash the device offers for loads. The
 * layout is built in stages, each feeding the next: chip ranges or the memory map give the total,
 * fixed file-system ranges may replace it, and the map's usable size, when known, decides the
 * final figure. Everything is logged under the component and priority the caller passes in.
 */
#include "device_config/arm/ARMBootromReport.h"

#include <memory>

#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/memory/MemoryConfigTable.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/metrics/Bootrom.h"
#include "logging/clogger/CLogger.h"
#include "programmers/modules/ModuleVersion.h"

namespace {

// Passing a null pointer to a %s conversion is undefined, so missing metrics texts are logged as
// empty ones.
const char* Text(const char* text) { return text ? text : ""; }

int KB(uint64_t bytes) { return static_cast<int>(bytes >> 10); }

// Bytes of an inclusive range held in the entry's words at `first` and
// `first` + 4; an end below the start is an empty range.
uint64_t RangeSize(const uint8_t* entry, unsigned first) {
  const uint32_t start = QOR_CFP::MemoryConfigTable::EntryWord(entry, first);
  const uint32_t end = QOR_CFP::MemoryConfigTable::EntryWord(entry, first + 4);
  // Widening before the subtraction keeps the + 1 from wrapping: 0 to 0xFFFFFFFF gives 0x100000000
  // bytes, where 32-bit arithmetic would give 0. A range 0 to 0xFFFF gives 0x10000.
  return end >= start ? uint64_t{end} - start + 1 : 0;
}

// The hardware ids whose file system sits in fixed ranges.
bool HasFixedFileSystem(uint32_t hardwareId) {
  return hardwareId == 0x104 || hardwareId == 0x404 || hardwareId == 0x4000404;
}

}  // namespace

std::string packedVersionToString(uint32_t packed) { return ModuleVersion::FromPacked(packed, 4).Text(); }

void reportARMBootrom(const char* component, int priority, const char* reporter, const QOR_CFP::Bootrom& bootrom) {
  LOG_PRINT(component, priority, "Bootrom information as reported by %s", Text(reporter));
  LOG_PRINT(component, priority, "Supported device check result: [A:%08x]",
            static_cast<unsigned>(bootrom.CheckSupportedDevice()));
  LOG_PRINT(component, priority, "Device string: \"%s\"", Text(bootrom.GetDeviceString()));
  LOG_PRINT(component, priority, "Bootrom Version: %s (%ssecure)", packedVersionToString(bootrom.GetVersion()).c_str(),
            bootrom.IsSecure() ? "" : "in");
  LOG_PRINT(component, priority, "Bootrom Build Information: %s, %s (%s)", Text(bootrom.GetBuildDate()),
            Text(bootrom.GetBuildTime()), Text(bootrom.GetBuildUser()));
  LOG_PRINT(component, priority, "Metrics Version: 0x%x", bootrom.GetMetricsVersion());
  const int count = bootrom.GetHWVCount();
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = bootrom.GetHWVEntry(i);
    if (!entry) continue;
    // A first byte of 0xFF ends the list early, so entries behind it are not logged even when the
    // count covers them. The "No HWV Entries" line appears only when the very first entry is that
    // end mark.
    if (entry[0] == 0xFF) {
      if (i == 0) LOG_PRINT(component, priority, "No HWV Entries");
      break;
    }
    LOG_PRINT(component, priority, "HWV Entry %d: %04d - %04d", i, entry[0], entry[1]);
  }
}

FlashLayout reportFlashLayout(const char* component, int priority, const QOR_CFP::Bootrom& bootrom, bool nandBranch) {
  FlashLayout layout;
  const uint8_t* tableBytes = nullptr;
  uint32_t tableLength = 0;
  const QOR_CFP::MemoryConfigTable& table = bootrom.GetEmbeddedTable();
  // Both checks must pass before an entry is read: the bootrom has to return 0 for its table and
  // the parsed table has to be valid. Otherwise the 8 MB assumption below applies.
  const bool haveTable = bootrom.GetMemoryConfigTable(&tableBytes, &tableLength) == 0 && table.IsValid();

  uint64_t total = 0;
  uint64_t mapUsable = 0;
  int chips = 0;
  if (haveTable) {
    // Passing the last entry back to FindEntry continues the search behind it, and null ends the
    // loop. Chip entries hold their inclusive byte range in the words at 4 and 8.
    for (const uint8_t* e = table.FindEntry(QOR_CFP::MCT_FLASH_CHIP); e; e = table.FindEntry(QOR_CFP::MCT_FLASH_CHIP, e)) {
      const uint64_t size = RangeSize(e, 4);
      LOG_PRINT(component, priority, "MCT Flash chip %d/%d: %dK", e[2], e[3], KB(size));
      total += size;
      ++chips;
    }
    // Runs only when the ordinary chip entries add up to nothing. Without `nandBranch`, a table of
    // NAND chips alone leaves the total at 0.
    if (nandBranch && total == 0 && table.CountEntries(QOR_CFP::MCT_FLASH_CHIP_NAND) > 0) {
      for (const uint8_t* e = table.FindEntry(QOR_CFP::MCT_FLASH_CHIP_NAND); e;
           e = table.FindEntry(QOR_CFP::MCT_FLASH_CHIP_NAND, e)) {
        // NAND entries are logged in blocks, not bytes, so they are not added to `total`; the byte
        // total comes from the memory map below. They still count as chips.
        LOG_PRINT(component, priority, "MCT NAND flash chip %d/%d: %d blocks", e[2], e[3],
                  static_cast<int>(QOR_CFP::MemoryConfigTable::EntryWord(e, 8) -
                                   QOR_CFP::MemoryConfigTable::EntryWord(e, 4)));
        ++chips;
      }
      QOR_CFP::HardwareSpecifics hardware(0, 3, nullptr, 0);
      QOR_CFP::MemoryMap map(&hardware);
      map.InitFromBootrom(bootrom, true);
      if (map.HasFlashInfo()) {
        total = map.GetTotalFlashSize();
        // A nonzero return means the map has no usable size to give. Resetting to 0 makes the
        // final step fall back to `flash`.
        if (map.GetUsableFlashSize(&mapUsable) != 0) mapUsable = 0;
        layout.nand = map.IsNAND();
      }
    }
  } else {
    LOG_PRINT(component, priority, "No MCT, assuming 8M device");
    total = 0x800000;
  }
  layout.physicalKB = static_cast<uint32_t>(total >> 10);
  LOG_PRINT(component, priority, "Total physical flash space: %dK", KB(total));

  uint64_t flash = total;
  // A nonzero override takes the place of the hardware id in the metrics, and so decides whether
  // the fixed ranges are considered.
  const uint32_t hardwareId = bootrom.GetHWIDOverride() ? bootrom.GetHWIDOverride() : bootrom.GetHardwareID();
  if (haveTable && HasFixedFileSystem(hardwareId)) {
    uint64_t fixed = 0;
    int index = 0;
    for (const uint8_t* e = table.FindEntry(QOR_CFP::MCT_FS_FIXED); e; e = table.FindEntry(QOR_CFP::MCT_FS_FIXED, e)) {
      // Fixed file-system entries keep their range in the words at 8 and 12, not at 4 and 8 as the
      // chip entries do.
      const uint64_t size = RangeSize(e, 8);
      LOG_PRINT(component, priority, "MCT fixed FS range %d: %dK", index++, KB(size));
      fixed += size;
    }
    // Each flash chip keeps 64 KB beside its fixed ranges.
    if (fixed != 0) fixed += uint64_t{0x10000} * static_cast<uint64_t>(chips);
    LOG_PRINT(component, priority, "Total fixed filesystem space: %dK", KB(fixed));
    // The fixed space plus 2 MB replaces the chip total. With one chip and a 0x600000 byte range,
    // 0x600000 + 0x10000 + 0x200000 = 0x810000, or 8256K. With no fixed entries the chip total
    // stands, and `physicalKB` keeps it in either case.
    if (fixed != 0) flash = fixed + 0x200000;
  }
  layout.flashKB = static_cast<uint32_t>(flash >> 10);
  layout.usableBytes = mapUsable != 0 ? mapUsable : flash;
  layout.usableKB = static_cast<uint32_t>(layout.usableBytes >> 10);
  LOG_PRINT(component, priority, "Total usable flash space: %dK", KB(layout.usableBytes));
  return layout;
}
