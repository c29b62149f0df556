// The serial link's own reading of what a device sends: the sync answer,
// the handshake with its password rounds and speed switch, and frames with
// their check value.
#include <cstdint>
#include <memory>

#include "FuzzSerialPort.h"
#include "programmers/morrowkit/MorrowkitComPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int rounds = 0;
  MorrowkitComPort port(data[0] & 1 ? 115200 : 9600,
                        [&](int, int) -> const char* { return ++rounds < 4 ? "secret" : nullptr; }, NoWaits());
  port.Adopt(std::make_unique<FuzzSerialPort>(data + 1, size - 1));
  if (port.Synchronise()) port.Handshake();
  MorrowkitFrameHeader header;
  uint8_t payload[2040];
  for (int i = 0; i < 64; ++i) {
    uint32_t limit = i % 3 == 0 ? 2040 : static_cast<uint32_t>(i * 13);
    if (!port.ReceiveFrame(&header, payload, limit) && !port.Read(payload, 1)) break;
  }
  return 0;
}
