// Arbitrary serial bytes from a radio RAM image: the first byte chooses the
// generation's protocol, the rest arrive as DATA messages of up to 64 bytes
// each; every received message is then read as data, status and location.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzFrameTransport.h"
#include "FuzzNotifier.h"
#include "cfp/vandrel/link/VandrelSBEPInterface.h"
#include "cfp/vandrel/link/VandrelTMPInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 16) return 0;
  // Frame the bytes as DATA messages.
  std::vector<uint8_t> frames;
  for (size_t at = 1; at < size; at += 64) {
    const size_t n = std::min<size_t>(64, size - at);
    const size_t length = n + 4;
    frames.insert(frames.end(), {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 3, 0,
                                 static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
    frames.insert(frames.end(), data + at, data + at + n);
  }
  FuzzFrameTransport link(frames.data(), frames.size());
  FuzzNotifier notifier;
  QOR_CFP::VandrelTMPInterface tmp(&link, &notifier);
  tmp.SetTimeout(0);
  QOR_CFP::VandrelSBEPInterface_Arbeck arbeck(&tmp);
  QOR_CFP::VandrelSBEPInterface_Tolvane tolvane(&tmp);
  QOR_CFP::VandrelSBEPInterface& sbep =
      (data[0] & 1) != 0 ? static_cast<QOR_CFP::VandrelSBEPInterface&>(tolvane) : arbeck;
  uint8_t buffer[2100];
  for (int round = 0; round < 256; ++round) {
    int messageClass = 0;
    const int rc = sbep.ReceiveMessage(&messageClass);
    if (rc == 15) break;
    if (rc != 0) continue;
    uint32_t length = 0;
    (void)sbep.GetReadData(buffer, (data[0] & 2) != 0 ? 16 : sizeof buffer, &length);
    (void)sbep.Location();
    bool ok = false;
    uint32_t code = 0;
    if (sbep.GetStatus(&ok, &code) == 0) (void)QOR_CFP::VandrelSBEPInterface::ErrorName(code);
  }
  return 0;
}
