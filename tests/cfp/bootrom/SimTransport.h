#pragma once
// A frame transport of kind 1 (serial) wired straight to a simulated
// device's channels, for the paths the USB driver does not take.

#include <array>
#include <condition_variable>
#include <vector>
#include <memory>
#include <mutex>

#include "cfp/transport/Transport.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace cfp_test {

class SimTransport : public QOR_CFP::Transport {
 public:
  explicit SimTransport(std::shared_ptr<devsim::SimulatedDevice> device);
  ~SimTransport() override;

  int Abort() override;
  int Open(int channelKind, int timeoutMs) override;
  int CloseChannel(bool wait) override;
  int Close() override { return CloseChannel(false); }
  int SendFrame(const uint8_t* data, int length) override;
  // Reports the whole frame's size even when it is larger than the buffer.
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override;
  int DefaultTimeout(int, int) override { return 500; }
  int Purge(bool wait, int count, int timeoutMs) override;
  int MaxFrameSize() override { return 1024; }

  int opens = 0;
  int purges = 0;
  int framesSent = 0;
  // The last Purge's arguments; its wait is cut to purgeWaitMs.
  std::array<int, 3> lastPurge{};
  int purgeWaitMs = 20;
  // Answers of Open instead of opening (consumed in order).
  std::vector<int> openResults;

 private:
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::shared_ptr<devsim::SimChannel> channel_;
  std::mutex lock_;
  std::condition_variable wake_;
  int pending_ = 0;
  bool closed_ = true;
  bool aborted_ = false;
  devsim::EventThread events_;
};

}  // namespace cfp_test
