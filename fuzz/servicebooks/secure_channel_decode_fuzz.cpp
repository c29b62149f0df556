// Secure-channel input of any length: a message to decode (first byte
// even) or an answer packet in its binary form (odd). Each is refused with
// its text or false, never a crash; what decodes came from the peer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/streams/StringTagPacket.h"
#include "servicebooks/secure/SecureChannel.h"

namespace {

const uint8_t kSecret[32] = {7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1,
                             7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1};

struct Channels {
  std::unique_ptr<SecureChannel> initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
  std::unique_ptr<SecureChannel> responder = CreateSecureChannelResponder(kSecret, sizeof kSecret);
  Channels() {
    uint32_t length = 0;
    const uint8_t* key = responder->GetPublicKey(&length);
    initiator->SetPeerPublicKey(key, length);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static Channels channels;
  if ((data[0] & 1) == 0) {
    try {
      uint32_t length = 0;
      channels.initiator->Decode(data + 1, static_cast<uint32_t>(size - 1), &length);
      // Only the responder's keys make a message that passes.
      abort();
    } catch (const SecureChannelError&) {
    }
    return 0;
  }
  stringtagpacket packet;
  if (!packet.parse(data + 1, size - 1)) return 0;
  auto initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
  char buffer[64];
  try {
    if (ReadSecureChannelResponse(*initiator, packet, buffer, sizeof buffer)) abort();
  } catch (const SecureChannelError&) {
  }
  return 0;
}
