/*
 * Carries frames between a test and one channel of a simulated device. Open gets the channel and
 * hooks up two callbacks, which count arrived frames and mark the close; ReceiveFrame sleeps until
 * a callback or Abort wakes it, then reads from the channel. The counter, the flags and the
 * channel pointer are shared under one lock, which is released before the channel is written, read
 * or closed. An abort lasts for the life of the object.
 */
#include "SimTransport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "cfp/model/ResultCodes.h"

namespace cfp_test {

namespace {
// Indexed by channel kind, so the range check in Open must match the number of entries.
const char* const kNames[] = {"QOR-BootLoader", "QOR-RAMLoader", "QOR-BootNUKE", "vandrel", "QOR UPL"};
}

SimTransport::SimTransport(std::shared_ptr<devsim::SimulatedDevice> device)
    : Transport(QOR_CFP::kTransportSerial), device_(std::move(device)) {}

// The callbacks capture this, so the event thread is flushed after the close, while the lock and
// counters they use still exist.
SimTransport::~SimTransport() {
  CloseChannel(false);
  events_.Flush();
}

int SimTransport::Abort() {
  std::lock_guard<std::mutex> hold(lock_);
  aborted_ = true;
  wake_.notify_all();
  return 0;
}

int SimTransport::Open(int kind, int) {
  ++opens;
  // A scripted result is returned as it is: even a 0 leaves no new channel behind.
  if (!openResults.empty()) {
    int rc = openResults.front();
    openResults.erase(openResults.begin());
    return rc;
  }
  if (kind < 0 || kind > 4) return QOR_CFP::kFailed;
  CloseChannel(false);
  std::shared_ptr<devsim::SimChannel> channel;
  HRESULT hr = device_->OpenChannel(kNames[kind], &channel);
  if (win::FAILED(hr)) return static_cast<uint32_t>(hr) == 0x80040005u && kind == 2 ? 41 : 34;
  channel->SetHostEvents(
      &events_,
      [this] {
        std::lock_guard<std::mutex> hold(lock_);
        ++pending_;
        wake_.notify_all();
      },
      [this] {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        wake_.notify_all();
      });
  channel->Start();
  std::lock_guard<std::mutex> hold(lock_);
  channel_ = channel;
  closed_ = false;
  pending_ = 0;
  return 0;
}

int SimTransport::CloseChannel(bool wait) {
  std::unique_lock<std::mutex> hold(lock_);
  // On a timeout the channel stays in place, so a later call can still close it.
  if (wait && !closed_ && !wake_.wait_for(hold, std::chrono::milliseconds(1000), [&] { return closed_ || aborted_; }))
    return QOR_CFP::kTimeout;
  if (aborted_ && !closed_) return QOR_CFP::kNoPassword;
  // The pointer is taken out under the lock, but the close runs without it, because the close
  // callback needs the same lock.
  auto channel = std::move(channel_);
  closed_ = true;
  hold.unlock();
  if (channel) channel->CloseFromHost();
  return 0;
}

int SimTransport::SendFrame(const uint8_t* data, int length) {
  std::shared_ptr<devsim::SimChannel> channel;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return QOR_CFP::kChannelClosed;
    // The copy keeps the channel alive during the write, even if CloseChannel drops the member
    // meanwhile.
    channel = channel_;
  }
  ++framesSent;
  return win::FAILED(channel->Write(data, static_cast<size_t>(length))) ? 38 : 0;
}

int SimTransport::ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  *length = -1;
  auto ready = [&] { return aborted_ || closed_ || pending_ > 0; };
  if (!ready()) {
    // A negative timeout waits without limit. When the time runs out, the result is 0 and the
    // length stays -1, which tells "no frame" from an error.
    if (timeoutMs < 0)
      wake_.wait(hold, ready);
    else if (!wake_.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready))
      return 0;
  }
  // Abort goes before close, and close before frames still waiting, which are then not delivered.
  if (aborted_) return QOR_CFP::kNoPassword;
  if (closed_) return QOR_CFP::kChannelClosed;
  --pending_;
  auto channel = channel_;
  hold.unlock();
  std::vector<uint8_t> frame(65536);
  size_t got = 0;
  if (win::FAILED(channel->Read(frame.data(), frame.size(), &got))) return 39;
  if (got == 0) return 0;
  std::memcpy(buffer, frame.data(), got < static_cast<size_t>(capacity) ? got : static_cast<size_t>(capacity));
  *length = static_cast<int>(got);
  return 0;
}

// Drops at most one frame; count is only recorded. With the default cap, Purge(true, 3, 500) waits
// no more than 20 ms.
int SimTransport::Purge(bool wait, int count, int timeoutMs) {
  ++purges;
  lastPurge = {wait ? 1 : 0, count, timeoutMs};
  uint8_t scratch[2048];
  int length = 0;
  return ReceiveFrame(scratch, &length, sizeof scratch, wait ? std::min(timeoutMs, purgeWaitMs) : 0);
}

}  // namespace cfp_test
