#pragma once
// The device side of the RAM loader on "QOR-RAMLoader", started by the
// bootrom's EXECUTE. Packets: u16 total length, command (a reply code in
// replies), sub-command, payload, CRC-32 of all bytes before it;
// little-endian.
//
// It answers HANDSHAKE, GET_METRICS (the folder's "os-metrics.bin", or a
// zero block when there is no OS), GET_FLASH_ID, GET_FLASH_REGIONS_INFO,
// ERASE_SECTOR, FLASH_DATA, COMPLETE, DO_CRC_VERIFY, FLASH_DUMP and EXIT
// from the device's flash store (the folder's "flash" file gives its shape;
// the 8 MB NOR when there is none). Anything else is refused with 21.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/devsim/DeviceIdentity.h"
#include "platform/devsim/FlashStore.h"
#include "platform/devsim/Personality.h"

namespace devsim {

inline constexpr const char* kRamLoaderChannelName = "QOR-RAMLoader";

// Builds a frame: header, payload, CRC.
std::vector<uint8_t> MakeRamLoaderFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload);

// The protocol state of one RAM loader over a flash store; no channel.
class RamLoaderDevice {
 public:
  RamLoaderDevice(FlashStore& flash, std::vector<uint8_t> osMetrics);

  // The reply to one host frame; nullopt when the device stays silent.
  std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& frame);
  // Set by EXIT: where the device goes once the channel closes.
  std::optional<DeviceMode> ExitMode() const { return exitMode_; }

 private:
  std::vector<uint8_t> Erase(const uint8_t* p, size_t n);
  std::vector<uint8_t> FlashData(uint8_t command, const uint8_t* p, size_t n);
  std::vector<uint8_t> CrcVerify(const uint8_t* p, size_t n);
  std::vector<uint8_t> Dump(const uint8_t* p, size_t n);
  std::vector<uint8_t> FlashRegions(bool idForm) const;

  FlashStore& flash_;
  std::vector<uint8_t> osMetrics_;
  std::optional<DeviceMode> exitMode_;
};

// Registers the personality and takes the bootrom's started images.
void RegisterRamLoaderPersonality();
std::unique_ptr<Personality> MakeRamLoaderPersonality(SimulatedDevice& device);

// The flash shape of a device folder ("flash" file), the default NOR when
// there is none; false when the file does not parse.
bool ReadDeviceFlashGeometry(const std::string& deviceName, FlashGeometry* geometry, std::string* error);

}  // namespace devsim
