// 64 MiB through the device file client against a simulated device: an
// upload at protocol level 4 (ranged PUTs of 512,000 bytes) and a whole
// download of a "/store/" file, each beside a raw copy of the same bytes
// over the same simulated channel between the same local and device files.
// The raw upload works as the client does, without the protocol: it reads
// the local file 512,000 bytes at a time, sends each piece in packets of
// the channel's size and waits for the device's answer, which comes once
// the device has written the piece with one call. The raw download sleeps
// until the device sends more, as the client does. The ranged download (a
// round trip per 16 KiB) is measured without a yardstick.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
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
// The client's piece of a ranged upload.
constexpr size_t kPutPiece = 512000;

// The raw copy's device side. The one-byte packet "P" starts an upload:
// later packets are gathered into pieces of kPutPiece bytes (the last one
// shorter), each written to the device file with one call and answered
// with the byte "A". The one-byte packet "G" sends the whole device file
// back.
class RawFilePersonality : public devsim::Personality {
 public:
  explicit RawFilePersonality(fs::path file) : file_(std::move(file)) { piece_.reserve(kPutPiece); }
  ~RawFilePersonality() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void OnPacket(devsim::ChannelContext& channel, const devsim::Packet& packet) override {
    if (packet.bytes.size() == 1 && packet.bytes[0] == 'P') {
      if (fd_ >= 0) ::close(fd_);
      fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      offset_ = 0;
      piece_.clear();
      return;
    }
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
    piece_.insert(piece_.end(), packet.bytes.begin(), packet.bytes.end());
    if (piece_.size() < kPutPiece && offset_ + piece_.size() < kTotal) return;
    const ssize_t n = ::pwrite(fd_, piece_.data(), piece_.size(), static_cast<off_t>(offset_));
    devsim::Packet answer;
    answer.bytes.assign(1, n == static_cast<ssize_t>(piece_.size()) ? 'A' : 'E');
    offset_ += piece_.size();
    piece_.clear();
    channel.SendToHost(std::move(answer));
  }

 private:
  fs::path file_;
  int fd_ = -1;
  size_t offset_ = 0;
  std::vector<uint8_t> piece_;
};

// Wakes the raw copy's host thread when the device answers.
class DataSink : public win::ComObject<IChannelEventsEx> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == win::IID_IUnknown || iid == win::IID_IChannelEvents || iid == win::IID_IChannelEventsEx) {
      AddRef();
      *out = static_cast<IChannelEventsEx*>(this);
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  HRESULT CheckClientStatus() override { return win::S_OK; }
  HRESULT OnChallenge(LONG, BYTE*) override { return win::E_FAIL; }
  HRESULT OnNewData() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      raised_ = true;
    }
    wake_.notify_one();
    return win::S_OK;
  }
  HRESULT OnClose() override { return win::S_OK; }
  HRESULT OnChallengeEx(LONG, LONG, BYTE*) override { return win::E_FAIL; }
  HRESULT OnChannelNotify(LONG) override { return win::S_OK; }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [&] { return raised_; });
    raised_ = false;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool raised_ = false;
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

win::ComPtr<IChannel> RawChannel(IUnknown* sink = nullptr) {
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
  device->OpenChannel(u"QOR UPL", sink, channel.Receive());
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
  std::vector<BYTE> piece(kPutPiece);
  auto sink = win::ComPtr<DataSink>::Adopt(new DataSink);
  for (auto _ : state) {
    win::ComPtr<IChannel> channel = RawChannel(sink.get());
    if (!channel) return state.SkipWithError("no channel");
    const BYTE put = 'P';
    channel->WritePacket(&put, 1);
    const int in = ::open(w.local.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t sent = 0; sent < kTotal;) {
      size_t n = 0;
      while (n < kPutPiece && sent + n < kTotal) {
        const ssize_t got = ::read(in, piece.data() + n, kPutPiece - n);
        if (got <= 0) break;
        n += static_cast<size_t>(got);
      }
      if (n == 0) break;
      for (size_t at = 0; at < n; at += kPacket)
        channel->WritePacket(piece.data() + at, static_cast<DWORD>(std::min<size_t>(kPacket, n - at)));
      BYTE answer = 0;
      for (DWORD got = 0; got == 0;) {
        sink->Wait();
        if (win::FAILED(channel->ReadPacket(&answer, 1, &got))) return state.SkipWithError("channel closed");
      }
      if (answer != 'A') return state.SkipWithError("device write failed");
      sent += n;
    }
    ::close(in);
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
  auto sink = win::ComPtr<DataSink>::Adopt(new DataSink);
  for (auto _ : state) {
    win::ComPtr<IChannel> channel = RawChannel(sink.get());
    if (!channel) return state.SkipWithError("no channel");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const BYTE get = 'G';
    channel->WritePacket(&get, 1);
    for (size_t got = 0; got < kTotal;) {
      DWORD n = 0;
      if (win::FAILED(channel->ReadPacket(packet.data(), kPacket, &n))) break;
      // Sleeps until the device sends more, as the client does.
      if (n == 0) {
        sink->Wait();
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
