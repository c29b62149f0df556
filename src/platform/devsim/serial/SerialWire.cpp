/*
 * Carries bytes and DTR levels between two ends in one process, with one mutex over the shared
 * state and an inbox per end. Write puts bytes in the far end's inbox and wakes readers; Read,
 * TakeAll and Purge empty the near one. What the host writes or does with DTR is also passed to
 * the device's listener, called once the lock is released so that it may call back into the wire.
 * HostSerialPort binds the host end to the platform's port interface.
 */
#include "platform/devsim/serial/SerialWire.h"

#include <algorithm>

namespace devsim {

// Bytes count as lost when the two speeds differ or, towards the device, once it has detached. A
// lost write wakes nobody and calls no listener.
void SerialWire::Write(End from, const uint8_t* bytes, size_t length) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> hold(lock_);
    End to = from == kHost ? kDevice : kHost;
    if (sides_[0].speed != sides_[1].speed || (to == kDevice && deviceGone_)) {
      lost_ += length;
      return;
    }
    sides_[to].inbox.insert(sides_[to].inbox.end(), bytes, bytes + length);
    // Copied under the lock and called after it: lock_ is not recursive, so a listener that read
    // the wire from inside this block would deadlock.
    if (to == kDevice) notify = listener_;
  }
  arrived_.notify_all();
  if (notify) notify();
}

size_t SerialWire::Read(End at, uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  std::deque<uint8_t>& inbox = sides_[at].inbox;
  // Both ends wait on one condition variable, so testing this inbox filters out wakes meant for
  // the other end. After a timeout with nothing there, n is 0.
  arrived_.wait_for(hold, timeout, [&] { return !inbox.empty(); });
  size_t n = std::min(capacity, inbox.size());
  std::copy_n(inbox.begin(), n, buffer);
  inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::vector<uint8_t> SerialWire::TakeAll(End at) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint8_t> out(sides_[at].inbox.begin(), sides_[at].inbox.end());
  sides_[at].inbox.clear();
  return out;
}

void SerialWire::Purge(End at) {
  std::lock_guard<std::mutex> hold(lock_);
  sides_[at].inbox.clear();
}

void SerialWire::SetDtr(End at, bool on) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (at == kDevice && deviceGone_) return;
    sides_[at].dtr = on;
    if (at == kHost) notify = listener_;
  }
  if (notify) notify();
}

bool SerialWire::Dsr(End at) const {
  std::lock_guard<std::mutex> hold(lock_);
  return sides_[at == kHost ? kDevice : kHost].dtr;
}

void SerialWire::SetSpeed(End at, uint32_t baud) {
  std::lock_guard<std::mutex> hold(lock_);
  sides_[at].speed = baud;
}

uint32_t SerialWire::Speed(End at) const {
  std::lock_guard<std::mutex> hold(lock_);
  return sides_[at].speed;
}

uint64_t SerialWire::LostBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lost_;
}

void SerialWire::SetDeviceListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> hold(lock_);
  listener_ = std::move(listener);
}

void SerialWire::DetachDevice() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    deviceGone_ = true;
    sides_[kDevice].dtr = false;
    sides_[kDevice].inbox.clear();
    // A call that copied the listener before this point may still run it after DetachDevice
    // returns.
    listener_ = nullptr;
  }
  arrived_.notify_all();
}

namespace {

class HostSerialPort : public platform::SerialPort {
 public:
  explicit HostSerialPort(std::shared_ptr<SerialWire> wire) : wire_(std::move(wire)) {}
  ~HostSerialPort() override { wire_->SetDtr(SerialWire::kHost, false); }
  bool SetSpeed(uint32_t baud) override {
    wire_->SetSpeed(SerialWire::kHost, baud);
    return true;
  }
  bool SetDtr(bool on) override {
    wire_->SetDtr(SerialWire::kHost, on);
    return true;
  }
  bool Dsr() override { return wire_->Dsr(SerialWire::kHost); }
  void Purge() override { wire_->Purge(SerialWire::kHost); }
  long Read(void* buffer, size_t size, std::chrono::milliseconds timeout) override {
    return static_cast<long>(wire_->Read(SerialWire::kHost, static_cast<uint8_t*>(buffer), size, timeout));
  }
  long Write(const void* bytes, size_t size) override {
    wire_->Write(SerialWire::kHost, static_cast<const uint8_t*>(bytes), size);
    // Reports the full size even when the wire dropped the bytes; a sender on a real line is not
    // told either.
    return static_cast<long>(size);
  }

 private:
  std::shared_ptr<SerialWire> wire_;
};

}  // namespace

std::unique_ptr<platform::SerialPort> MakeHostSerialPort(std::shared_ptr<SerialWire> wire) {
  return std::make_unique<HostSerialPort>(std::move(wire));
}

}  // namespace devsim
