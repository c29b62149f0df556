// 1 MiB written and read through the boot link to a 0x5056 device served
// on a pseudo-terminal, beside the raw copy of the same frames (the same
// command frames, headers, data and CRCs, each waited for with one
// blocking read of its answer, no threads) to the same device. The
// device's line runs at 32 times the real rate of 115200 baud (argument
// 32), or unthrottled (argument 0).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/serialboot/SerialBootServer.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/serial/LineSpeed.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/link/Crc16.h"

namespace {

constexpr uint32_t kTotal = 1u << 20;
constexpr uint32_t kAddress = 0x3B10000;
constexpr int kPort = 7;

struct Served {
  std::filesystem::path home;
  uint32_t rate = ~0u;
  std::shared_ptr<devsim::SimulatedDevice> device;
  std::unique_ptr<devsim::SerialBootServer> server;
};

Served& TheServed() {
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

// The device at the line rate, served afresh when the rate changes.
bool Serve(uint32_t rate) {
  Served& s = TheServed();
  if (s.server && s.rate == rate) return true;
  s.server.reset();
  s.device.reset();
  std::string error;
  devsim::SerialBootSettings settings;
  settings.flashType = 0x5056;
  settings.lineRate = rate;
  if (s.rate == ~0u) {
    devsim::DeviceIdentity id;
    id.pin = 0x2A000007;
    id.guid = "{2A000007-0000-4000-8000-0000000000B0}";
    id.connector = 1;
    id.port = kPort;
    if (!devsim::CreateDeviceFolder("bench", id, devsim::DeviceMode::Bootrom, {}, &error) ||
        !devsim::PrepareSerialBootMemory("bench", settings, &error))
      return false;
  }
  if (!devsim::WriteSerialBootSettings("bench", settings)) return false;
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  if (!devsim::ReadDeviceFolder("bench", &id, &mode, &error)) return false;
  s.device = std::make_shared<devsim::SimulatedDevice>("bench", id, mode, devsim::TryLockDevice("bench"));
  s.server = devsim::SerialBootServer::Start(s.device, kPort, &error);
  s.rate = rate;
  return s.server != nullptr;
}

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kTotal);
  for (uint32_t i = 0; i < kTotal; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return data;
}

std::unique_ptr<flintmark::BootLink> OpenLink(benchmark::State& state) {
  if (!Serve(static_cast<uint32_t>(state.range(0)))) {
    state.SkipWithError("no simulated device");
    return nullptr;
  }
  auto link = std::make_unique<flintmark::BootLink>(kPort, flintmark::kSessionSpeed, nullptr, false);
  if (!link->OpenPort() || !link->Synchronise(nullptr)) {
    state.SkipWithError("no link");
    return nullptr;
  }
  return link;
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
  static constexpr uint8_t kFrameB[3] = {1, 'B', 4};

 private:
  int fd_ = -1;
};

void BM_LinkWriteMemory(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  auto link = OpenLink(state);
  if (!link) return;
  for (auto _ : state)
    if (!link->WriteMemory(kAddress, kTotal, data.data(), nullptr)) state.SkipWithError("write failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_RawWriteFrames(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  if (!Serve(static_cast<uint32_t>(state.range(0)))) return state.SkipWithError("no simulated device");
  RawLine raw;
  if (!raw.Open()) return state.SkipWithError("no raw line");
  std::vector<uint8_t> frame(6 + flintmark::kWriteBlockLimit + 2);
  const uint8_t s[3] = {1, 'S', 4}, w[3] = {1, 'W', 4}, key[2] = {0, 0};
  for (auto _ : state) {
    for (uint32_t done = 0; done < kTotal;) {
      const uint32_t size = std::min(kTotal - done, flintmark::kWriteBlockLimit);
      const uint32_t address = kAddress + done;
      for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(address >> (8 * i));
      frame[4] = static_cast<uint8_t>(size);
      frame[5] = static_cast<uint8_t>(size >> 8);
      std::copy(data.begin() + done, data.begin() + done + size, frame.begin() + 6);
      const uint16_t crc = flintmark::UpdateCrc16(0, frame.data(), 6 + size);
      frame[6 + size] = static_cast<uint8_t>(crc);
      frame[7 + size] = static_cast<uint8_t>(crc >> 8);
      if (!raw.Ask(s, 3, 0x06) || !raw.Ask(key, 2, 0x06) || !raw.Ask(w, 3, 0x06) ||
          !raw.Ask(frame.data(), 6 + size + 2, 0x06))
        return state.SkipWithError("raw write failed");
      done += size;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_LinkReadMemory(benchmark::State& state) {
  std::vector<uint8_t> data(kTotal);
  auto link = OpenLink(state);
  if (!link) return;
  for (auto _ : state)
    if (!link->ReadMemory(kAddress, kTotal, data.data(), nullptr)) state.SkipWithError("read failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_RawReadFrames(benchmark::State& state) {
  std::vector<uint8_t> data(kTotal);
  if (!Serve(static_cast<uint32_t>(state.range(0)))) return state.SkipWithError("no simulated device");
  RawLine raw;
  if (!raw.Open()) return state.SkipWithError("no raw line");
  const uint8_t r[3] = {1, 'R', 4};
  uint8_t block[flintmark::kReadBlockLimit + 2];
  for (auto _ : state) {
    for (uint32_t done = 0; done < kTotal;) {
      const uint32_t size = std::min(kTotal - done, flintmark::kReadBlockLimit);
      const uint32_t address = kAddress + done;
      const uint8_t request[6] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24),
                                  static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
      if (!raw.Ask(r, 3, 0x06) || !raw.Ask(request, 6, 0x06) || !raw.Get(block, size + 2))
        return state.SkipWithError("raw read failed");
      if ((block[size] | block[size + 1] << 8) != flintmark::UpdateCrc16(0, block, size))
        return state.SkipWithError("raw read CRC");
      std::copy(block, block + size, data.begin() + done);
      done += size;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

}  // namespace

BENCHMARK(BM_LinkWriteMemory)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteFrames)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkReadMemory)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawReadFrames)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
