#pragma once
// The radio-modem loader as the engine's radio link: through the RAM
// loader's tunnel, or directly on the transport's radio channel.

#include <memory>

#include "cfp/engine/RadioModemLink.h"

namespace QOR_CFP {

class Vandrel;
class VandrelClock;
class VandrelTransport;

class VandrelRadioLink final : public RadioModemLink {
 public:
  // A null clock is the steady clock.
  VandrelRadioLink(CFP* engine, Transport* transport, Notifier* notifier, bool tunnel,
                   VandrelClock* clock = nullptr);
  ~VandrelRadioLink() override;

  void Abort() override;
  int ConnectTunnel(int tmpTimeoutMs, int bootTimeoutMs, int bitsPerSecond, bool prepare) override;
  int EraseAll() override;
  int Load(const VandrelFileImage& image, bool force) override;
  int ReadDigest(uint8_t digest[20]) override;
  int CheckBattery() override;
  int GetLoadState(bool* lastLoadCompleted) override;
  int GetVersion(uint32_t* version) override;
  int Disconnect() override;
  Vandrel* GetVandrel() override { return vandrel_.get(); }

 private:
  // The loader goes before its tunnel.
  std::unique_ptr<VandrelTransport> tunnel_;
  std::unique_ptr<Vandrel> vandrel_;
};

std::unique_ptr<RadioModemLink> MakeVandrelRadioLink(CFP* engine, Transport* transport, Notifier* notifier,
                                                     bool tunnel);
// The same on a clock of the caller's (null: the steady clock).
std::unique_ptr<RadioModemLink> MakeVandrelRadioLink(CFP* engine, Transport* transport, Notifier* notifier,
                                                     bool tunnel, VandrelClock* clock);

}  // namespace QOR_CFP
