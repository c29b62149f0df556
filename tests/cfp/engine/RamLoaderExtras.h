#pragma once
// Stands between the engine and the USB driver and answers, on the
// RAM-loader channel, the commands the simulated device does not know yet
// (the table, the action log, device-state reads, identity and maintenance
// commands); flash commands go on to the simulated flash. Every RAM-loader
// request is recorded.

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cfp/transport/Transport.h"

namespace cfp_test {

class RamLoaderExtras : public QOR_CFP::Transport {
 public:
  explicit RamLoaderExtras(QOR_CFP::Transport* inner);

  int Abort() override { return inner_->Abort(); }
  int Open(int channelKind, int timeoutMs) override;
  int CloseChannel(bool wait) override { return inner_->CloseChannel(wait); }
  int Close() override { return inner_->Close(); }
  int SendFrame(const uint8_t* data, int length) override;
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override;
  int DefaultTimeout(int transferSize, int minimumMs) override {
    const int wait = inner_->DefaultTimeout(transferSize, minimumMs);
    return timeoutCapMs > 0 && wait > timeoutCapMs ? timeoutCapMs : wait;
  }
  int Purge(bool wait, int count, int timeoutMs) override { return inner_->Purge(wait, count, timeoutMs); }
  int MaxFrameSize() override { return inner_->MaxFrameSize(); }

  // Nonzero: the longest transfer wait the driver may ask for.
  int timeoutCapMs = 0;
  // False: every request goes on to the device, only recorded.
  bool answer = true;
  // What the device reports.
  std::vector<uint8_t> table;
  std::vector<uint8_t> osMetrics;  // empty: no OS
  uint32_t pin = 0x2A6F1C03;
  bool vendorPresent = true;
  uint16_t vendorId = 100;
  uint32_t overrideMask = 0, overrideId = 0;
  // The reported length of the log when nonzero (an overflowing device).
  uint32_t reportedLogLength = 0;
  // Commands that get no answer at all.
  std::set<int> silent;
  // FIXMISC's success word; SUPER_NUKE's status word.
  uint32_t fixMiscSuccess = 1;
  uint32_t superNukeStatus = 6;

  // The device's action log: its entries in order.
  std::vector<std::string> Entries() const;
  // RAM-loader requests seen (command, sub-command), in order.
  std::vector<std::pair<int, int>> Requests() const;
  int CountRequests(int command) const;
  // The partition word of every RESIZE_MCT_PARTITION, in order.
  std::vector<uint32_t> Resizes() const;
  void ClearRequests();

 private:
  bool Answer(const uint8_t* frame, size_t length);
  void Reply(uint8_t code, const std::vector<uint8_t>& payload);

  QOR_CFP::Transport* inner_;
  bool ramLoader_ = false;
  mutable std::mutex lock_;
  std::deque<std::vector<uint8_t>> replies_;
  int silentPending_ = 0;
  std::vector<std::pair<int, int>> requests_;
  std::vector<char> log_;
  std::vector<uint32_t> resizes_;
};

}  // namespace cfp_test
