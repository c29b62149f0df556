// Arbitrary bytes as the RAM loader's replies to each endpoint command.
// Byte 0 picks the command; with bit 7 of byte 1 set the frame's length
// and CRC are made right, so the command's own reply handling runs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzNotifier.h"
#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/UMPPartition.h"
#include "cfp/transport/Transport.h"

namespace {

// Plays one frame back to the RAM loader client as the reply to whatever it sends. The entry point
// takes that frame from byte 2 of the input on, optionally repairs it, moves it into the replay
// transport and issues a single command on a fresh BootImageInterface. The transport discards what
// is sent, and its receive counter alternates the frame with an empty receive. Command results are
// ignored, so a run looks for crashes and hangs rather than wrong answers.
class ReplayTransport : public QOR_CFP::Transport {
 public:
  explicit ReplayTransport(std::vector<uint8_t> frame) : Transport(QOR_CFP::kTransportSerial), frame_(std::move(frame)) {}
  int Abort() override { return 0; }
  int Open(int, int) override { return 0; }
  int CloseChannel(bool) override { return 0; }
  int Close() override { return 0; }
  int SendFrame(const uint8_t*, int) override { return 0; }
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int) override {
    // Every second receive gets nothing, so frames under 2 bytes end.
    if (++receives_ % 2 == 0) {
      *length = -1;
      return 0;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!frame_.empty()) std::memcpy(buffer, frame_.data(), std::min(frame_.size(), static_cast<size_t>(capacity)));
    *length = static_cast<int>(frame_.size());
    return 0;
  }
  int DefaultTimeout(int, int minimumMs) override { return minimumMs; }
  int Purge(bool, int, int) override { return 0; }
  int MaxFrameSize() override { return 16384; }

 private:
  std::vector<uint8_t> frame_;
  int receives_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace QOR_CFP;
  if (size < 2 || size > 20000) return 0;
  std::vector<uint8_t> frame(data + 2, data + size);
  // Eight bytes leave four for the CRC and four ahead of it; the upper bound keeps the size within
  // the 16-bit length field.
  if ((data[1] & 0x80) != 0 && frame.size() >= 8 && frame.size() <= 0xFFFF) {
    // The length goes in low byte first: a 300-byte frame (0x012C) starts 2C 01. It has to be
    // written before the CRC, which covers these two bytes.
    frame[0] = static_cast<uint8_t>(frame.size());
    frame[1] = static_cast<uint8_t>(frame.size() >> 8);
    uint32_t crc = Crc32::kInitial;
    // The CRC runs over everything but the last four bytes, then is inverted and stored there.
    Crc32::Update(crc, frame.data(), frame.size() - 4);
    crc = ~crc;
    std::memcpy(frame.data() + frame.size() - 4, &crc, 4);
  }
  ReplayTransport transport(std::move(frame));
  FuzzNotifier notifier;
  MemoryMap map(nullptr);
  BootImageInterface endpoint(&map, nullptr, &transport, &notifier);
  BootImageInterface::Waits waits;
  // Zero pauses keep retries from slowing each run.
  waits.retryPause = 0;
  waits.handshakePause = 0;
  endpoint.SetWaits(waits);
  uint8_t buffer[600];
  char text[600];
  size_t copied = 0;
  uint32_t value = 0;
  bool flag = false;
  uint16_t vendor = 0;
  UMPPartition record;
  switch (data[0] % 16) {
    case 0: endpoint.Handshake(10, false, (data[1] & 1) != 0); break;
    case 1: endpoint.GetMetrics(buffer, sizeof buffer, &copied); break;
    case 2: endpoint.Lal(0, nullptr, text, sizeof text); break;
    case 3: endpoint.Usbms(1, &value); break;
    case 4: endpoint.HashBootrom(buffer); break;
    case 5: endpoint.GetHardwareIdOverride(&value, &value); break;
    case 6: endpoint.AppstoreNuke(); break;
    case 7: endpoint.VendorId(&flag, &vendor); break;
    case 8: endpoint.RemoveInstaller(); break;
    case 9: endpoint.FixMisc(); break;
    case 10: endpoint.GetNumUmps(&value); break;
    case 11: endpoint.GetUmpInfo(0, &record); break;
    case 12: endpoint.ReadFlash(buffer, 0, 64); break;
    case 13: endpoint.CrcVerify(MemoryRegion(0, 64), 0, &value); break;
    case 14: endpoint.EraseAllMct(); break;
    default: endpoint.AddOSExtended(); break;
  }
  return 0;
}
