#pragma once
// The radio modem of a simulated device on its "vandrel" channel: every
// packet is one TMP message each way. The channel is there in OS mode, and
// in RAM-loader mode after the bootrom started a radio RAM image (type 8)
// that does not tunnel; an image with the tunnel bit carries the same
// messages inside the RAM loader's packets (command 184, sub-command 128).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/devsim/simulator/Personality.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

inline constexpr const char* kVandrelChannelName = "vandrel";

// How a started RAM image reaches the radio, by its 128-byte metrics
// record: type 8 with the tunnel bit (format 0x10007 or newer) tunnels,
// type 8 without it speaks on "vandrel", anything else has no radio.
RadioRoute RadioRouteOfRamImage(const std::vector<uint8_t>& metrics);

// Registers the personality and the radio's fault kinds, and follows the
// bootrom's started RAM images to set each device's radio route.
void RegisterRadioPersonality();
// Installs the radio as the RAM loader's tunnel for images that tunnel.
void RegisterRadioTunnel();
void RegisterRadioFaultKinds();
// Presets with a radio get its settings (the identity's generation) and a
// radio flash holding the bootstrap block.
void RegisterRadioPresetStep();
std::unique_ptr<Personality> MakeRadioPersonality(SimulatedDevice& device);

}  // namespace devsim
