#pragma once
// What the engine needs of the radio-modem loader: the tunnel connection,
// the radio wipe and load, the code digest and the battery check. The
// engine makes one when its RAM image carries a radio (the radio-modem
// loader by default; tests give their own radios).

#include <cstdint>
#include <memory>

namespace QOR_CFP {

class CFP;
class Notifier;
class Transport;
class Vandrel;
class VandrelFileImage;

class RadioModemLink {
 public:
  virtual ~RadioModemLink() = default;
  // May come from any thread.
  virtual void Abort() = 0;
  virtual int ConnectTunnel(int tmpTimeoutMs, int bootTimeoutMs, int bitsPerSecond, bool prepare) = 0;
  virtual int EraseAll() = 0;
  virtual int Load(const VandrelFileImage& image, bool force) = 0;
  virtual int ReadDigest(uint8_t digest[20]) = 0;
  // 0, a battery class (56, 58, 99) or another error.
  virtual int CheckBattery() = 0;
  // What the radio programmer reads and ends; a link that cannot answer
  // says it is in the wrong state.
  virtual int GetLoadState(bool* lastLoadCompleted);
  virtual int GetVersion(uint32_t* version);
  virtual int Disconnect() { return 0; }
  // The radio-modem loader behind the link, when there is one.
  virtual Vandrel* GetVandrel() { return nullptr; }
};

// Makes the link: through the RAM loader's tunnel over `transport`, or,
// with tunnel false, directly on the transport's radio channel. Null when
// it cannot be made.
using RadioModemFactory = std::unique_ptr<RadioModemLink> (*)(CFP* engine, Transport* transport,
                                                              Notifier* notifier, bool tunnel);

}  // namespace QOR_CFP
