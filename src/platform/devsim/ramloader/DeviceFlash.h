#pragma once
// A device's flash seen through its table: where the OS lies and whether
// it is there, what the OS header says, and the erases a nuke makes. The
// RAM loader and the bootrom share these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/DeviceMct.h"

namespace devsim {

// Tags of an OS image header (word 8), which also gives the OS start (word
// 9) and the device address of its metrics record (word 10).
inline constexpr uint32_t kOsHeaderTags[] = {0xD7A82D1Fu, 0xD7EE2D1Fu};

class DeviceFlash {
 public:
  DeviceFlash(FlashStore& store, std::filesystem::path folder);

  FlashStore& Store() { return store_; }
  const FlashStore& Store() const { return store_; }
  const std::filesystem::path& Folder() const { return folder_; }

  std::optional<DeviceMct> Table() const { return ReadDeviceMct(folder_); }
  bool SaveTable(const DeviceMct& table) { return WriteDeviceMct(folder_, table); }

  // The byte address of a table unit (an address on NOR, a block on NAND);
  // false outside the flash.
  bool UnitAddress(uint32_t unit, uint32_t* address) const;
  // Erases every erase unit the range of table units touches, and journals
  // it once under `command`. False when it leaves the flash.
  bool EraseRange(const MctRange& range, uint32_t command);
  // Erases every partition of the table and drops the metrics files of
  // what they held; false without a table.
  bool ErasePartitions(uint32_t command);

  // The OS metrics record of the OS image whose header starts at the unit:
  // nullopt when no header is there.
  std::optional<std::vector<uint8_t>> OsMetricsAt(uint32_t unit) const;
  // The 124-byte kernel metrics the OS image at the unit carries (its
  // metrics' kernel-metrics word names their device address inside the
  // image); nullopt when it has none.
  std::optional<std::vector<uint8_t>> KernelMetricsAt(uint32_t unit) const;
  // The OS's size in bytes from its metrics (end - start), 0 without one.
  uint32_t OsSizeAt(uint32_t unit) const;
  // Where an exit leads: the bootrom when the OS region's first erase unit
  // is erased (without a table: when the whole flash is).
  DeviceMode ModeAfterExit() const;
  // The bytes of the boot region: MCT_BOOTROM_NAND's blocks, or
  // MCT_BOOTROM_START, else the flash's first 32 KiB.
  std::vector<uint8_t> BootRegion() const;

 private:
  FlashStore& store_;
  std::filesystem::path folder_;
};

// For the bootrom's side, by device name: the mode an exit leads to, and
// the nuke's erase of every partition (journalled as 0xF008). A device
// whose flash was never written (no "flash.bin") or whose shape does not
// parse keeps its OS and loses nothing.
DeviceMode DeviceModeAfterExit(const std::string& deviceName);
void NukeDeviceFlash(const std::string& deviceName);

}  // namespace devsim
