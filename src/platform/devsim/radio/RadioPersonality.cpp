/*
 * Carries radio messages between a device's packet channel and its radio endpoint, and hooks the
 * radio into the simulator. A packet's bytes go to the endpoint whole, and answers come back
 * through a callback that wraps each message in a packet. The registration functions install the
 * personality, fault kinds, tunnel and preset step, and a started RAM image's metrics decide the
 * device's radio route.
 */
#include "platform/devsim/radio/RadioPersonality.h"

#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Faults.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"
#include "platform/devsim/ramloader/DevicePresets.h"
#include "platform/devsim/radio/TmpDeviceSide.h"

namespace devsim {

namespace {

constexpr uint32_t kRadioImageType = 8;
constexpr uint32_t kTunnelFormat = 0x10007;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class RadioPersonality : public Personality {
 public:
  void OnOpen(ChannelContext& channel) override {
    // The callback keeps a plain pointer, so the channel context must outlive the endpoint.
    // Without an endpoint, incoming packets are dropped.
    ChannelContext* held = &channel;
    endpoint_ = MakeRadioEndpoint(channel.Device(), [held](std::vector<uint8_t> message) {
      Packet packet;
      packet.bytes = std::move(message);
      held->SendToHost(std::move(packet));
    });
    if (endpoint_) endpoint_->OnChannelOpen();
  }

  void OnPacket(ChannelContext&, const Packet& packet) override {
    if (endpoint_) endpoint_->OnMessage(packet.bytes.data(), packet.bytes.size());
  }

 private:
  std::unique_ptr<TmpDeviceSide> endpoint_;
};

}  // namespace

RadioRoute RadioRouteOfRamImage(const std::vector<uint8_t>& metrics) {
  // 36 bytes cover the last word read, at offset 32. For type 8 the tunnel bit counts only from
  // format 0x10007: 0x10006 with the bit set is still Direct, while 0x20007 is None because its
  // upper half is not 1.
  if (metrics.size() < 36) return RadioRoute::None;
  const uint32_t format = Le32(&metrics[0]);
  if (format >> 16 != 1 || Le32(&metrics[12]) != kRadioImageType) return RadioRoute::None;
  const bool tunnel = format >= kTunnelFormat && (Le32(&metrics[32]) & 1) != 0;
  return tunnel ? RadioRoute::Tunnel : RadioRoute::Direct;
}

std::unique_ptr<Personality> MakeRadioPersonality(SimulatedDevice&) { return std::make_unique<RadioPersonality>(); }

void RegisterRadioFaultKinds() {
  for (const char* kind : {kFaultRadioMute, kFaultRadioMuteTmp, kFaultRadioBadChecksum, kFaultRadioDoubleBuffered,
                           kFaultRadioWrongLocation, kFaultRadioRefuseWrite})
    RegisterFaultKind(kind);
}

void RegisterRadioPresetStep() {
  AddPresetStep([](const std::string& deviceName, const DevicePreset& preset, std::string* error) {
    if (!preset.radio) return true;
    DeviceIdentity identity;
    DeviceMode mode;
    if (!ReadDeviceFolder(deviceName, &identity, &mode, error)) return false;
    const uint32_t generation = identity.radioGeneration;
    if (!WriteRadioSettings(deviceName, DefaultRadioSettings(generation))) {
      *error = "cannot write the radio settings";
      return false;
    }
    std::unique_ptr<FlashStore> flash = OpenRadioFlash(deviceName, generation, error);
    const std::vector<uint8_t> bootstrap = SampleBootstrapBlock("KP 2.01");
    if (!flash || !flash->Program(0, bootstrap.data(), static_cast<uint32_t>(bootstrap.size()))) {
      // Program is given no error string, so a message is added here unless opening the flash
      // already left one.
      if (error->empty()) *error = "cannot write the radio flash";
      return false;
    }
    return true;
  });
}

void RegisterRadioPersonality() {
  RegisterRadioFaultKinds();
  RegisterPersonality(kVandrelChannelName, MakeRadioPersonality);
  RegisterRadioTunnel();
  // The earlier handler is kept and called first; the route is set after it, and goes back to None
  // when an image without a radio starts.
  RamImageStartedHandler previous = GetRamImageStartedHandler();
  SetRamImageStartedHandler([previous](SimulatedDevice& device, const std::vector<uint8_t>& image,
                                       const std::vector<uint8_t>& metrics) {
    if (previous) previous(device, image, metrics);
    device.SetRadioRoute(RadioRouteOfRamImage(metrics));
  });
}

}  // namespace devsim
