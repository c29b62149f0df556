#pragma once
// A frame transport that serves fuzz input as received frames: each frame
// is a little-endian u16 length and that many bytes (cut at the input's
// end). Sends are dropped; nothing more to receive is a time-out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cfp/transport/Transport.h"

class FuzzFrameTransport : public QOR_CFP::Transport {
 public:
  FuzzFrameTransport(const uint8_t* data, size_t size) : Transport(QOR_CFP::kTransportUsb), data_(data), size_(size) {}
  int Abort() override { return 0; }
  int Open(int, int) override { return 0; }
  int CloseChannel(bool) override { return 0; }
  int Close() override { return 0; }
  int SendFrame(const uint8_t*, int) override { return 0; }
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int) override {
    *length = -1;
    if (at_ + 2 > size_) return 0;
    size_t n = data_[at_] | static_cast<size_t>(data_[at_ + 1]) << 8;
    at_ += 2;
    n = std::min(n, size_ - at_);
    const size_t copied = std::min(n, static_cast<size_t>(capacity));
    std::memcpy(buffer, data_ + at_, copied);
    at_ += n;
    *length = static_cast<int>(copied);
    return 0;
  }
  int DefaultTimeout(int, int minimumMs) override { return minimumMs; }
  int Purge(bool, int, int) override { return 0; }
  int MaxFrameSize() override { return 16384; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
