/*
 * Plugs the radio into the RAM loader: the registered factory looks at a RAM image's metrics and,
 * if they route to the tunnel, builds a radio endpoint whose messages leave through the loader's
 * sender. An image with another route, or a device that yields no endpoint, gets null instead of a
 * tunnel.
 */
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/radio/TmpDeviceSide.h"

namespace devsim {

namespace {

// The radio behind a RAM loader whose image tunnels: each 184/128 payload
// is one TMP message.
class RadioTunnel : public RamLoaderTunnel {
 public:
  explicit RadioTunnel(std::unique_ptr<TmpDeviceSide> endpoint) : endpoint_(std::move(endpoint)) {}
  void OnMessage(const uint8_t* message, size_t size) override { endpoint_->OnMessage(message, size); }

 private:
  std::unique_ptr<TmpDeviceSide> endpoint_;
};

}  // namespace

void RegisterRadioTunnel() {
  SetRamLoaderTunnelFactory([](SimulatedDevice& device, const std::vector<uint8_t>& metrics,
                               TunnelSender send) -> std::unique_ptr<RamLoaderTunnel> {
    if (RadioRouteOfRamImage(metrics) != RadioRoute::Tunnel) return nullptr;
    // The callback holds its own copy of the sender, since it is used after this call returns.
    std::unique_ptr<TmpDeviceSide> endpoint =
        MakeRadioEndpoint(device, [send](std::vector<uint8_t> message) { send(message); });
    if (!endpoint) return nullptr;
    return std::make_unique<RadioTunnel>(std::move(endpoint));
  });
}

}  // namespace devsim
