#pragma once
// A frame transport that records every frame sent and answers receives
// from a script: queued replies, or a device function that sees each sent
// frame and queues its answers.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "cfp/transport/Transport.h"

namespace cfp_test {

using Frame = std::vector<uint8_t>;

// A well-formed RAM-loader packet (zlib's crc32 gives its CRC).
Frame Packet(uint8_t code, const Frame& payload, uint8_t sub = 0);
// The payload of a packet this test sent.
Frame PayloadOf(const Frame& packet);

class ScriptedTransport : public QOR_CFP::Transport {
 public:
  explicit ScriptedTransport(int32_t kind = QOR_CFP::kTransportSerial, int maxFrame = 16384)
      : Transport(kind), maxFrame_(maxFrame) {}

  int Abort() override { return 0; }
  int Open(int channelKind, int timeoutMs) override;
  int CloseChannel(bool) override { return 0; }
  int Close() override { return 0; }
  int SendFrame(const uint8_t* data, int length) override;
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override;
  int DefaultTimeout(int transferSize, int minimumMs) override;
  int Purge(bool, int, int) override {
    ++purges;
    return 0;
  }
  int MaxFrameSize() override { return maxFrame_; }

  // An empty optional stands for "nothing received".
  void Queue(std::optional<Frame> reply) { replies_.push_back(std::move(reply)); }

  // Called for every frame sent; its answers are queued after it.
  std::function<std::vector<std::optional<Frame>>(const Frame&)> device;

  std::vector<Frame> sent;
  std::vector<int> receiveTimeouts;
  std::vector<int> openedChannels;
  int purges = 0;
  int sendResult = 0;

 private:
  int maxFrame_;
  std::deque<std::optional<Frame>> replies_;
};

}  // namespace cfp_test
