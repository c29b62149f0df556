#pragma once
// What the serial programmer's benchmarks share: a 0x5056 serial-boot
// device served on a pseudo-terminal as COM7 from a private LOADER_HOME,
// at a line rate that may change between benchmarks, and the raw side of
// the same line (the pseudo-terminal opened directly and blocking, with
// the boot code's handshake done by hand).

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/serialboot/SerialBootServer.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/serial/LineSpeed.h"
#include "serial_programmer/link/Crc16.h"

namespace serialboot_bench {

inline constexpr int kPort = 7;
inline constexpr const char* kDeviceName = "bench";

struct Served {
  std::filesystem::path home;
  uint32_t rate = ~0u;
  std::shared_ptr<devsim::SimulatedDevice> device;
  std::unique_ptr<devsim::SerialBootServer> server;
};

inline Served& TheServed() {
  static Served* served = [] {
    auto* s = new Served;
    char pattern[] = "/tmp/flintmark-bench-XXXXXX";
    s->home = ::mkdtemp(pattern);
    ::setenv("LOADER_HOME", s->home.c_str(), 1);
    std::atexit([] {
      TheServed().server.reset();
      std::error_code ec;
      std::filesystem::remove_all(TheServed().home, ec);
    });
    return s;
  }();
  return *served;
}

inline devsim::SerialBootSettings Settings(uint32_t rate) {
  devsim::SerialBootSettings settings;
  settings.flashType = 0x5056;
  settings.lineRate = rate;
  return settings;
}

// The device at the line rate, served afresh when the rate changes.
inline bool Serve(uint32_t rate) {
  Served& s = TheServed();
  if (s.server && s.rate == rate) return true;
  s.server.reset();
  s.device.reset();
  std::string error;
  const devsim::SerialBootSettings settings = Settings(rate);
  if (s.rate == ~0u) {
    devsim::DeviceIdentity id;
    id.pin = 0x2A000007;
    id.guid = "{2A000007-0000-4000-8000-0000000000B0}";
    id.connector = 1;
    id.port = kPort;
    if (!devsim::CreateDeviceFolder(kDeviceName, id, devsim::DeviceMode::Bootrom, {}, &error) ||
        !devsim::PrepareSerialBootMemory(kDeviceName, settings, &error))
      return false;
  }
  if (!devsim::WriteSerialBootSettings(kDeviceName, settings)) return false;
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  if (!devsim::ReadDeviceFolder(kDeviceName, &id, &mode, &error)) return false;
  s.device = std::make_shared<devsim::SimulatedDevice>(kDeviceName, id, mode, devsim::TryLockDevice(kDeviceName));
  s.server = devsim::SerialBootServer::Start(s.device, kPort, &error);
  s.rate = rate;
  return s.server != nullptr;
}

// The raw side: the pseudo-terminal opened directly, blocking.
class RawLine {
 public:
  bool Open() {
    fd_ = ::open(TheServed().server->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
    platform::SetLineSpeed(fd_, 9600);
    tcflush(fd_, TCIOFLUSH);
    // The same handshake as the link's first try.
    const uint8_t wake[4] = {0x0E, 0xAA, 0x0F, 0xF0};
    const uint8_t zeros[4] = {0, 0, 0, 0};
    const uint8_t speed[4] = {0x00, 0xC2, 0x01, 0x00};
    if (!Ask(wake, 4, 0x06) || !Ask(kFrameB, 3, 0x04) || !Ask(zeros, 4, 0x15) || !Ask(kFrameB, 3, 0x04) ||
        !Ask(speed, 4, 0x06))
      return false;
    ::usleep(50000);
    return platform::SetLineSpeed(fd_, 115200);
  }
  ~RawLine() {
    if (fd_ >= 0) {
      const uint8_t x[3] = {1, 'X', 4};
      Ask(x, 3, 0x06);
      ::close(fd_);
    }
  }
  bool Put(const uint8_t* bytes, size_t length) {
    while (length > 0) {
      ssize_t n = ::write(fd_, bytes, length);
      if (n <= 0) return false;
      bytes += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Get(uint8_t* bytes, size_t length) {
    while (length > 0) {
      ssize_t n = ::read(fd_, bytes, length);
      if (n <= 0) return false;
      bytes += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Ask(const uint8_t* bytes, size_t length, uint8_t expected) {
    uint8_t answer = 0;
    return Put(bytes, length) && Get(&answer, 1) && answer == expected;
  }
  // The write of `length` bytes at `address` as the boot code takes it:
  // per block of at most `limit` bytes an 'S' frame with key 0, a 'W'
  // frame, then the block's header, bytes and CRC, each answered.
  bool WriteFrames(uint32_t address, const uint8_t* data, uint32_t length, uint32_t limit) {
    frame_.resize(6 + limit + 2);
    const uint8_t s[3] = {1, 'S', 4}, w[3] = {1, 'W', 4}, key[2] = {0, 0};
    for (uint32_t done = 0; done < length;) {
      const uint32_t size = std::min(length - done, limit);
      const uint32_t at = address + done;
      for (int i = 0; i < 4; ++i) frame_[i] = static_cast<uint8_t>(at >> (8 * i));
      frame_[4] = static_cast<uint8_t>(size);
      frame_[5] = static_cast<uint8_t>(size >> 8);
      std::copy(data + done, data + done + size, frame_.begin() + 6);
      const uint16_t crc = flintmark::UpdateCrc16(0, frame_.data(), 6 + size);
      frame_[6 + size] = static_cast<uint8_t>(crc);
      frame_[7 + size] = static_cast<uint8_t>(crc >> 8);
      if (!Ask(s, 3, 0x06) || !Ask(key, 2, 0x06) || !Ask(w, 3, 0x06) || !Ask(frame_.data(), 6 + size + 2, 0x06))
        return false;
      done += size;
    }
    return true;
  }
  static constexpr uint8_t kFrameB[3] = {1, 'B', 4};

 private:
  int fd_ = -1;
  std::vector<uint8_t> frame_;
};

}  // namespace serialboot_bench
