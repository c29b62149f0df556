/*
 * Wraps each outgoing frame in a RAM-loader packet and unwraps each incoming one, so a carrier
 * that knows only packets can pass TMP messages. SendFrame and ReceiveFrame work in separate
 * member buffers; the remaining calls go straight to the carrier, apart from Open, which sends a
 * message, and MaxFrameSize, which subtracts the wrapping.
 */
#include "cfp/vandrel/link/VandrelTransport.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/vandrel/link/VandrelTmpMessages.h"

namespace QOR_CFP {

using namespace RamLoader;

VandrelTransport::VandrelTransport(Transport* carrier, Notifier* notifier)
    : Transport(carrier->Kind()), carrier_(carrier), notifier_(notifier) {}

int VandrelTransport::Abort() { return carrier_->Abort(); }

int VandrelTransport::Open(int, int) {
  // A whole TMP message: type 11, a zero, length 5 in little-endian (4 header bytes and 1 of
  // body), then mode 3.
  const uint8_t boot[] = {kTmpBootVandrel, 0, 5, 0, kTmpBootOpenTunnel};
  return SendFrame(boot, sizeof boot);
}

int VandrelTransport::CloseChannel(bool wait) { return carrier_->CloseChannel(wait); }
int VandrelTransport::Close() { return carrier_->Close(); }

int VandrelTransport::SendFrame(const uint8_t* data, int length) {
  // A zero or negative length still sends a packet, with an empty payload; more than kMaxPayload
  // is cut.
  const size_t count = length > 0 ? std::min(static_cast<size_t>(length), kMaxPayload) : 0;
  if (count > 0) std::memcpy(send_ + kHeaderSize, data, count);
  const size_t total = FinishPacket(send_, kTunnelCommand, kTunnelSubCommand, count);
  return carrier_->SendFrame(send_, static_cast<int>(total));
}

int VandrelTransport::ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) {
  *length = -1;
  int received = -1;
  const int rc = carrier_->ReceiveFrame(receive_, &received, static_cast<int>(kBufferSize), timeoutMs);
  if (rc != 0 || received < 0) return rc;
  // Neither the command nor the packet's length and CRC are looked at;
  // the payload ends where the CRC would start.
  const size_t frame = std::min(static_cast<size_t>(received), kBufferSize);
  const size_t payload = frame >= kOverhead ? frame - kOverhead : 0;
  const uint8_t* message = receive_ + kHeaderSize;
  // With under 4 bytes there is no length field to read. A 40-byte payload stating 9 yields 9
  // bytes, whatever follows them.
  size_t stated = payload >= 4 ? ReadLE16(message + 2) : payload;
  size_t count = std::min({stated, payload, static_cast<size_t>(std::max(capacity, 0))});
  if (count > 0) std::memcpy(buffer, message, count);
  *length = static_cast<int>(count);
  return 0;
}

int VandrelTransport::DefaultTimeout(int transferSize, int minimumMs) {
  return carrier_->DefaultTimeout(transferSize, minimumMs);
}

int VandrelTransport::Purge(bool wait, int count, int timeoutMs) { return carrier_->Purge(wait, count, timeoutMs); }

int VandrelTransport::MaxFrameSize() {
  // A frame rides inside a packet: the packet's header and CRC come off.
  const int carrier = std::min(carrier_->MaxFrameSize(), static_cast<int>(kBufferSize));
  // Zero means the carrier has no room left for a message.
  return carrier > static_cast<int>(kOverhead) ? carrier - static_cast<int>(kOverhead) : 0;
}

}  // namespace QOR_CFP
