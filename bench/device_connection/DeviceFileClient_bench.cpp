// 64 MiB through the device file client against a simulated device: an
// upload at protocol level 4 (ranged PUTs of 512,000 bytes) and a whole
// download of a "/store/" file, each beside a raw copy of the same bytes
// over the same simulated channel between the same local and device files.
// The ranged download (a round trip per 16 KiB) is measured without a
// yardstick.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kTotal = 64u << 20;
constexpr uint16_t kPacket = 16384;
constexpr uint32_t kPin = 0x2A3B4C5E;

std::atomic<uint64_t> g_written{0};

// The raw copy's device side: host packets are appended to the device
// file; the one-byte packet "G" sends the whole device file back.
class RawFilePersonality : public devsim::Personality {
 public:
  explicit RawFilePersonality(fs::path file) : file_(std::move(file)) {}
  ~RawFilePersonality() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void OnPacket(devsim::ChannelContext& channel, const devsim::Packet& packet) override {
    if (packet.bytes.size() == 1 && packet.bytes[0] == 'G') {
      const int in = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      std::vector<uint8_t> buffer(kPacket);
      for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) break;
        devsim::Packet out;
        out.bytes.assign(buffer.begin(), buffer.begin() + n);
        channel.SendToHost(std::move(out));
      }
      ::close(in);
      return;
    }
    if (fd_ < 0) fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(fd_, packet.bytes.data(), packet.bytes.size()) == static_cast<ssize_t>(packet.bytes.size()))
      g_written.fetch_add(packet.bytes.size(), std::memory_order_relaxed);
  }

 private:
  fs::path file_;
  int fd_ = -1;
};

class Notify : public device_file_access_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, WCHAR*) override { return false; }
};

struct World {
  World() {
    char folder[] = "/tmp/loader-bench-XXXXXX";
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID devmgr{}, usbmgr{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &devmgr);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usbmgr);
    platform::InstallDeviceManagerServers(devmgr, usbmgr);
    devsim::DeviceIdentity id;
    id.pin = kPin;
    id.guid = "{2A3B4C5E-0000-4000-8000-000000000001}";
    id.mtu = kPacket;
    id.mru = kPacket;
    std::string error;
    device = devsim::Simulator::Instance().Create("bench", id, devsim::DeviceMode::Os, &error);
    files = devsim::DftpFilesFolder("bench");
    local = fs::path(home) / "local.bin";
    std::vector<char> bytes(kTotal);
    for (size_t i = 0; i < kTotal; ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    std::ofstream(local, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(files / "store" / "big.bin", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(files / "SDCard" / "big.bin", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const fs::path raw = files / "SDCard" / "raw.bin";
    device->SetPersonality("QOR UPL", [raw](devsim::SimulatedDevice&) {
      return std::make_unique<RawFilePersonality>(raw);
    });
    client = static_cast<device_file_access_impl*>(create_device_file_access(&notify));
    connected = client->connect(u"0x2A3B4C5E", 0x2) == 0;
  }
  ~World() {
    client->disconnect();
    client->Release();
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::string home;
  std::shared_ptr<devsim::SimulatedDevice> device;
  fs::path files;
  fs::path local;
  Notify notify;
  device_file_access_impl* client = nullptr;
  bool connected = false;
};

World& TheWorld() {
  static World world;
  return world;
}

win::ComPtr<IChannel> RawChannel() {
  win::ComPtr<IUsbDeviceManager> manager;
  CLSID usbmgr{};
  platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usbmgr);
  win::CoCreateInstance(usbmgr, nullptr, win::CLSCTX_ALL, win::IID_IUsbDeviceManager,
                        reinterpret_cast<void**>(manager.Receive()));
  win::ComPtr<IUsbDevices> devices;
  manager->get_Devices(devices.Receive());
  win::ComPtr<IUsbDevice> device;
  devices->get_Item(0, device.Receive());
  win::ComPtr<IChannel> channel;
  device->OpenChannel(u"QOR UPL", nullptr, channel.Receive());
  return channel;
}

void BM_ClientPutRanged(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.connected) return state.SkipWithError("not connected");
  const std::u16string local = w.local.u16string();
  for (auto _ : state) {
    if (w.client->put_file(local.c_str(), u"/SDCard/put.bin", nullptr) != 0) return state.SkipWithError("put failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_ClientPutRanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPut(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<BYTE> packet(kPacket);
  for (auto _ : state) {
    win::ComPtr<IChannel> channel = RawChannel();
    if (!channel) return state.SkipWithError("no channel");
    g_written = 0;
    const int in = ::open(w.local.c_str(), O_RDONLY | O_CLOEXEC);
    for (;;) {
      const ssize_t n = ::read(in, packet.data(), packet.size());
      if (n <= 0) break;
      channel->WritePacket(packet.data(), static_cast<DWORD>(n));
    }
    ::close(in);
    while (g_written.load(std::memory_order_relaxed) < kTotal) std::this_thread::yield();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RawPut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientGetWhole(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.connected) return state.SkipWithError("not connected");
  const std::u16string out = (fs::path(w.home) / "whole.bin").u16string();
  for (auto _ : state) {
    if (w.client->get_file(u"/store/big.bin", out.c_str(), nullptr) != 0) return state.SkipWithError("get failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_ClientGetWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGet(benchmark::State& state) {
  World& w = TheWorld();
  // The raw copy reads the file the raw upload wrote.
  fs::copy_file(w.files / "store" / "big.bin", w.files / "SDCard" / "raw.bin", fs::copy_options::overwrite_existing);
  const fs::path out = fs::path(w.home) / "raw-out.bin";
  std::vector<BYTE> packet(kPacket);
  for (auto _ : state) {
    win::ComPtr<IChannel> channel = RawChannel();
    if (!channel) return state.SkipWithError("no channel");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const BYTE get = 'G';
    channel->WritePacket(&get, 1);
    for (size_t got = 0; got < kTotal;) {
      DWORD n = 0;
      if (win::FAILED(channel->ReadPacket(packet.data(), kPacket, &n))) break;
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      if (::write(fd, packet.data(), n) != static_cast<ssize_t>(n)) break;
      got += n;
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RawGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientGetRanged(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.connected) return state.SkipWithError("not connected");
  const std::u16string out = (fs::path(w.home) / "ranged.bin").u16string();
  for (auto _ : state) {
    if (w.client->get_file(u"/SDCard/big.bin", out.c_str(), nullptr) != 0) return state.SkipWithError("get failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_ClientGetRanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
