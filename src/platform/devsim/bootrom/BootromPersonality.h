#pragma once
// The device side of the bootrom protocol on "QOR-BootLoader": pings, the
// metrics block, the password, a secure bootrom's RAM upload (setup, range,
// CRC and signature checks) and the start of an accepted RAM image, nuke,
// freshness seal and exit.
//
// Per device, the folder's "bootrom" file may hold "key = value" lines:
//   old = 1                        the bootrom knows neither setup nor verify
//   ram = 0x08000000 0x080FFFFF    the RAM an upload may write
// and the folder's "keys/" folder PEM public keys that uploads are checked
// with (the test signing key when there is none). The bootrom is secure
// when its metrics say so (word 124 zero, or no metrics).
//
// Faults on the channel: "corrupt-crc" and "wrong-sequence" name reply
// numbers (1-based); "bootrom-answer <command> <response> <status> [times]"
// answers a request code (0 for the ping) with that response and status.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/simulator/Personality.h"

namespace devsim {

inline constexpr const char* kBootLoaderChannelName = "QOR-BootLoader";
inline constexpr const char* kBootNukeChannelName = "QOR-BootNUKE";
inline constexpr const char* kFaultBootromAnswer = "bootrom-answer";

struct BootromSettings {
  bool old = false;
  uint32_t ramStart = 0x08000000u;
  uint32_t ramEnd = 0x080FFFFFu;
  // Milliseconds between the answer to EXIT or EXECUTE and the channel's
  // close, so that the host reads the answer first.
  int closeDelayMs = 30;
};

// The settings of the device's folder (defaults where it says nothing).
BootromSettings ReadBootromSettings(const std::string& deviceName);

// Registers the bootrom personality on "QOR-BootLoader" and the nuke
// channel's refusal on "QOR-BootNUKE".
void RegisterBootromPersonality();
std::unique_ptr<Personality> MakeBootromPersonality(SimulatedDevice& device);

// Told of every RAM image the bootrom starts: the whole image and its
// 128-byte metrics block. The RAM loader's side takes over from here.
using RamImageStartedHandler =
    std::function<void(SimulatedDevice& device, const std::vector<uint8_t>& image, const std::vector<uint8_t>& metrics)>;
void SetRamImageStartedHandler(RamImageStartedHandler handler);
RamImageStartedHandler GetRamImageStartedHandler();

}  // namespace devsim
