/*
 * Joins the boot code to an in-process SerialWire and hands the host's end back as a serial port.
 * The wire's listener posts Drain to the device's thread, where the waiting bytes go to
 * SerialBootDevice; its answers return through Send. TheLines keeps the current line for each
 * device name, so opening again stops the earlier one.
 */
#include "platform/devsim/serialboot/SerialBootWire.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/devsim/serial/SerialWire.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

namespace {

class WireBootLine : public SerialBootLine, public std::enable_shared_from_this<WireBootLine> {
 public:
  WireBootLine(std::shared_ptr<SimulatedDevice> device, std::shared_ptr<SerialWire> wire)
      : device_(std::move(device)), wire_(std::move(wire)) {}
  bool Start(std::string* error) {
    boot_ = SerialBootDevice::Open(*device_, *this, error);
    if (!boot_) return false;
    wire_->SetDtr(SerialWire::kDevice, true);
    // The wire holds the listener and the line holds the wire, so a strong pointer here would keep
    // both alive for good. The posted job does hold the line until Drain has run.
    std::weak_ptr<WireBootLine> self = shared_from_this();
    wire_->SetDeviceListener([self] {
      if (auto line = self.lock()) line->device_->Thread().Post([line] { line->Drain(); });
    });
    return true;
  }
  void Stop() {
    wire_->DetachDevice();
    // A Drain posted before this finds boot_ empty and returns.
    boot_.reset();
  }
  void Send(const uint8_t* bytes, size_t length) override { wire_->Write(SerialWire::kDevice, bytes, length); }
  uint32_t HostSpeed() override { return wire_->Speed(SerialWire::kHost); }
  void HangUp() override { wire_->DetachDevice(); }

 private:
  void Drain() {
    if (!boot_) return;
    std::vector<uint8_t> bytes = wire_->TakeAll(SerialWire::kDevice);
    if (!bytes.empty()) boot_->OnBytes(bytes.data(), bytes.size(), wire_->Speed(SerialWire::kHost));
    // The wire carries bytes only while both ends agree, as the boot code
    // listens at its own speed.
    if (boot_) wire_->SetSpeed(SerialWire::kDevice, boot_->Speed());
  }

  std::shared_ptr<SimulatedDevice> device_;
  std::shared_ptr<SerialWire> wire_;
  std::unique_ptr<SerialBootDevice> boot_;
};

struct Lines {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<WireBootLine>> byDevice;
};

// Never freed, so the map stays usable through static destruction at process exit.
Lines& TheLines() {
  static Lines* lines = new Lines;
  return *lines;
}

}  // namespace

std::unique_ptr<platform::SerialPort> OpenSerialBootWire(const std::shared_ptr<SimulatedDevice>& device) {
  if (!HasSerialBootFile(device->Name())) return nullptr;
  RegisterSerialBootFaultKinds();
  auto wire = std::make_shared<SerialWire>();
  auto line = std::make_shared<WireBootLine>(device, wire);
  std::shared_ptr<WireBootLine> previous;
  bool started = false;
  std::string error;
  // Starting and stopping a line happen on the device's thread, where Drain runs too, so they
  // cannot overlap with it. The new line starts first; if that fails, the previous one stays in
  // place.
  device->Thread().Call([&] {
    started = line->Start(&error);
    if (!started) return;
    Lines& lines = TheLines();
    std::lock_guard<std::mutex> hold(lines.lock);
    previous = std::exchange(lines.byDevice[device->Name()], line);
    if (previous) previous->Stop();
  });
  if (!started) {
    device->LogEvent("serialboot: " + error);
    return nullptr;
  }
  device->LogEvent("serial boot line opened");
  return MakeHostSerialPort(wire);
}

}  // namespace devsim
