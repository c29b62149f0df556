#pragma once
// Whole simulated devices for `loader-devsim create --preset`: the flash
// shape, the device's table, bootrom metrics that name the flash (a NAND
// chip by its id; NOR by metrics that predate the id), and a boot region
// that holds bytes.
//   nor        8 MB NOR, chip 0x88650089 at 0x01000000
//   nor-2chip  16 MB, two such chips
//   nor-radio  the 8 MB NOR with a generation-2 radio modem (its state
//              comes from the preset steps the radio side adds)
//   nand       128 MiB NAND (0xA1EC: 128 KiB blocks, 2048-byte pages,
//              64 spare bytes), dynamic OS and file system
//   nand-ump   the same with the resizable OS, UMP and file-system layout

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/DeviceMct.h"

namespace devsim {

struct DevicePreset {
  std::string name;
  FlashGeometry flash;
  DeviceMct table;
  bool radio = false;
};

std::vector<std::string> DevicePresetNames();
// `nandKind` (1 or 2) applies to the NAND presets.
std::optional<DevicePreset> FindDevicePreset(const std::string& name, int nandKind = 1);

// The 180-byte bootrom metrics block of a preset device.
std::vector<uint8_t> PresetBootromMetrics(const DevicePreset& preset, uint32_t hardwareId);
// Sets the identity's parts the preset decides (the modem flag).
void ApplyPresetIdentity(const DevicePreset& preset, DeviceIdentity* identity);

// Writes the preset's files into a made device folder: "flash", "mct.bin"
// and the boot region. Then runs the steps added for presets (the radio's
// state, for instance).
bool WritePresetFiles(const std::string& deviceName, const DevicePreset& preset, std::string* error);
using PresetStep =
    std::function<bool(const std::string& deviceName, const DevicePreset& preset, std::string* error)>;
void AddPresetStep(PresetStep step);

}  // namespace devsim
