#pragma once
// The log report of an ARM device's bootrom metrics and of its flash
// layout. The device configuration's dump and the ARM programmer both write
// them, each under its own component and priority.

#include <cstdint>
#include <string>

namespace QOR_CFP {
class Bootrom;
}

// The four bytes of a packed version as a four-part version text.
std::string packedVersionToString(uint32_t packed);

// "Bootrom information as reported by <reporter>", the supported-device
// check, device string, version, build, metrics version and HWV entries.
void reportARMBootrom(const char* component, int priority, const char* reporter, const QOR_CFP::Bootrom& bootrom);

struct FlashLayout {
  uint32_t physicalKB = 0;
  // The flash the loads may use, before the memory map's usable size.
  uint32_t flashKB = 0;
  uint64_t usableBytes = 0;
  uint32_t usableKB = 0;
  bool nand = false;
};

// The flash chips of the bootrom's memory configuration table (8 MB without
// one), the fixed file-system space of the devices that have it, and the
// usable space. With `nandBranch`, a table of NAND chips only is measured
// through a memory map of the device.
FlashLayout reportFlashLayout(const char* component, int priority, const QOR_CFP::Bootrom& bootrom, bool nandBranch);
