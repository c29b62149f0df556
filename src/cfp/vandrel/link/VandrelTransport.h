#pragma once
// The radio tunnel through a running RAM loader, seen as a frame
// transport: each frame is one TMP message carried as the payload of a
// RAM-loader packet (command 184, sub-command 128).

#include <cstdint>

#include "cfp/ramloader/RamLoaderPacket.h"
#include "cfp/transport/Transport.h"

namespace QOR_CFP {

class Notifier;

class VandrelTransport final : public Transport {
 public:
  // The carrier stays the caller's.
  VandrelTransport(Transport* carrier, Notifier* notifier);

  int Abort() override;
  // Both arguments ignored: asks the radio to open its tunnel and gives the
  // send result without waiting for an answer.
  int Open(int channelKind, int timeoutMs) override;
  int CloseChannel(bool wait) override;
  int Close() override;
  int SendFrame(const uint8_t* data, int length) override;
  // The frame is the TMP message: at most the length its own header gives,
  // the bytes the packet holds and the capacity.
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override;
  int DefaultTimeout(int transferSize, int minimumMs) override;
  int Purge(bool wait, int count, int timeoutMs) override;
  // The carrier's, less the packet header and CRC around each frame.
  int MaxFrameSize() override;

 private:
  Transport* carrier_;
  [[maybe_unused]] Notifier* notifier_;
  uint8_t send_[RamLoader::kBufferSize] = {};
  uint8_t receive_[RamLoader::kBufferSize] = {};
};

}  // namespace QOR_CFP
