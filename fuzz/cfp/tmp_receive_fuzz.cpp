// Arbitrary frames from the radio: the first byte chooses the direct
// channel or the RAM-loader tunnel, the rest are frames that every TMP
// reader takes in turn.

#include <cstddef>
#include <cstdint>

#include "FuzzFrameTransport.h"
#include "FuzzNotifier.h"
#include "cfp/vandrel/link/VandrelTMPInterface.h"
#include "cfp/vandrel/link/VandrelTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 16) return 0;
  FuzzFrameTransport link(data + 1, size - 1);
  FuzzNotifier notifier;
  QOR_CFP::VandrelTransport tunnel(&link, &notifier);
  QOR_CFP::Transport* transport = (data[0] & 1) != 0 ? static_cast<QOR_CFP::Transport*>(&tunnel) : &link;
  QOR_CFP::VandrelTMPInterface tmp(transport, &notifier);
  tmp.SetTimeout(0);
  uint8_t byte = 0;
  uint32_t value = 0;
  uint8_t digest[20];
  uint8_t signals[64];
  char capture[32];
  const char* texts[] = {"OK\r", "TAZMOT>", "0\r"};
  int index = 0;
  // Each reader until the frames run out.
  for (int round = 0; round < 64; ++round) {
    int rc = 0;
    switch (round % 8) {
      case 0: rc = tmp.ReadByte(&byte); break;
      case 1: rc = tmp.WaitForStrings(texts, 3, &index, 1000); tmp.GetCapture(capture, sizeof capture); break;
      case 2: rc = tmp.ReadHardwareId(&value); break;
      case 3: rc = tmp.ReadBatteryVoltage(&value); break;
      case 4: rc = tmp.ReadDigest(digest); break;
      case 5: rc = tmp.ReadControlSignalsIn(signals, sizeof signals); break;
      case 6: rc = tmp.ReadLoadStatus(&byte); break;
      default: rc = tmp.Flush(); break;
    }
    (void)rc;
  }
  return 0;
}
