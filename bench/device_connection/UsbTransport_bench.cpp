// The simulated USB channel. A frame's round trip (16 KiB to the device,
// a 16-byte answer back) over the device manager's channel and through
// usb_transport, beside a bare hand-off of the same frame between two
// threads that wake each other with a condition variable. Then 64 MiB
// streamed through usb_transport beside the same packets written straight
// to the channel; each stream run ends when the device has taken every
// byte. A stream keeps at most 1 MiB queued for the device (as the file
// client does) and the host sleeps while it waits for the device: an
// unbounded queue made every run allocate and fault in up to 64 MiB anew,
// and a host spinning on the device's count fought the device thread for
// a processor, so runs of the same stream varied tenfold.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "device_connection/UsbTransport.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/simulator/Simulator.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr uint16_t kPacket = 16384;
constexpr size_t kAnswer = 16;

constexpr uint64_t kWindow = 1u << 20;

// What the device has taken of a stream; the host sleeps until it reaches
// a mark.
class Taken {
 public:
  void Add(size_t bytes) {
    // Sequentially consistent with the waiter's mark, so one of the two
    // sees the other.
    const uint64_t now = taken_.fetch_add(bytes) + bytes;
    if (now >= mark_.load()) {
      std::lock_guard<std::mutex> hold(lock_);
      wake_.notify_one();
    }
  }
  uint64_t Now() const { return taken_.load(); }
  void WaitFor(uint64_t mark) {
    if (Now() >= mark) return;
    std::unique_lock<std::mutex> hold(lock_);
    mark_.store(mark);
    wake_.wait(hold, [&] { return Now() >= mark; });
    mark_.store(UINT64_MAX);
  }

 private:
  std::atomic<uint64_t> taken_{0};
  std::atomic<uint64_t> mark_{UINT64_MAX};
  std::mutex lock_;
  std::condition_variable wake_;
};

Taken g_taken;

class CountingPersonality : public devsim::Personality {
 public:
  void OnPacket(devsim::ChannelContext&, const devsim::Packet& packet) override { g_taken.Add(packet.bytes.size()); }
};

// Sends 64 MiB in packets, keeping at most kWindow bytes ahead of the
// device (once full, the host sleeps until half of it is taken), and waits
// until the device has taken them all.
template <class Send>
void Stream(Send&& send) {
  const uint64_t start = g_taken.Now();
  for (uint64_t sent = 0; sent < kTotal; sent += kPacket) {
    if (sent - (g_taken.Now() - start) >= kWindow) g_taken.WaitFor(start + sent - kWindow / 2);
    send();
  }
  g_taken.WaitFor(start + kTotal);
}

// Answers every packet with 16 bytes that start with its length.
class AnsweringPersonality : public devsim::Personality {
 public:
  void OnPacket(devsim::ChannelContext& channel, const devsim::Packet& packet) override {
    devsim::Packet answer;
    answer.bytes.assign(kAnswer, 0);
    const uint32_t length = static_cast<uint32_t>(packet.bytes.size());
    std::memcpy(answer.bytes.data(), &length, sizeof length);
    channel.SendToHost(std::move(answer));
  }
};

// Wakes the waiting host thread, as the yardstick's device thread does.
class Signal {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      raised_ = true;
    }
    wake_.notify_one();
  }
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
    data.Raise();
    return win::S_OK;
  }
  HRESULT OnClose() override { return win::S_OK; }
  HRESULT OnChallengeEx(LONG, LONG, BYTE*) override { return win::E_FAIL; }
  HRESULT OnChannelNotify(LONG) override { return win::S_OK; }

  Signal data;
};

class Notify : public desktop_device_connection::ITransportNotify {
 public:
  void on_data() override { data.Raise(); }
  void on_close() override {}
  int32_t password_required(int32_t, int32_t, WCHAR*) override { return 1; }

  Signal data;
};

struct World {
  World() {
    char folder[] = "/tmp/loader-bench-XXXXXX";
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID devmgr{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &devmgr);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usbmgr);
    platform::InstallDeviceManagerServers(devmgr, usbmgr);
    devsim::DeviceIdentity id;
    id.pin = 0x2A3B4C5D;
    id.guid = "{2A3B4C5D-0000-4000-8000-000000000001}";
    id.mtu = kPacket;
    id.mru = kPacket;
    std::string error;
    device = devsim::Simulator::Instance().Create("bench", id, devsim::DeviceMode::Os, &error);
    device->SetPersonality("QOR_DFTP", [](devsim::SimulatedDevice&) { return std::make_unique<CountingPersonality>(); });
    device->SetPersonality("QOR UPL", [](devsim::SimulatedDevice&) { return std::make_unique<CountingPersonality>(); });
    device->SetPersonality("vandrel", [](devsim::SimulatedDevice&) { return std::make_unique<AnsweringPersonality>(); });
  }
  ~World() {
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  win::ComPtr<IChannel> OpenChannel(const WCHAR* name, IUnknown* sink) {
    win::ComPtr<IUsbDeviceManager> manager;
    win::CoCreateInstance(usbmgr, nullptr, win::CLSCTX_ALL, win::IID_IUsbDeviceManager,
                          reinterpret_cast<void**>(manager.Receive()));
    win::ComPtr<IUsbDevices> devices;
    manager->get_Devices(devices.Receive());
    win::ComPtr<IUsbDevice> usb;
    devices->get_Item(0, usb.Receive());
    win::ComPtr<IChannel> channel;
    usb->OpenChannel(name, sink, channel.Receive());
    return channel;
  }
  std::string home;
  CLSID usbmgr{};
  std::shared_ptr<devsim::SimulatedDevice> device;
};

World& TheWorld() {
  static World world;
  return world;
}

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> frame(kPacket);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  return frame;
}

// Yardstick: the host copies the frame into a slot and wakes the device
// thread, which answers 16 bytes into another slot and wakes the host.
void BM_HandOffRoundTrip(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame();
  std::vector<uint8_t> slot(kPacket);
  uint8_t answerSlot[kAnswer] = {};
  size_t slotLength = 0;
  std::mutex lock;
  std::condition_variable toDevice, toHost;
  bool framed = false, answered = false, stop = false;
  std::thread device([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      toDevice.wait(hold, [&] { return framed || stop; });
      if (stop) return;
      framed = false;
      const uint32_t length = static_cast<uint32_t>(slotLength);
      std::memset(answerSlot, 0, sizeof answerSlot);
      std::memcpy(answerSlot, &length, sizeof length);
      answered = true;
      toHost.notify_one();
    }
  });
  uint8_t answer[kAnswer];
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(lock);
      std::memcpy(slot.data(), frame.data(), frame.size());
      slotLength = frame.size();
      framed = true;
    }
    toDevice.notify_one();
    std::unique_lock<std::mutex> hold(lock);
    toHost.wait(hold, [&] { return answered; });
    answered = false;
    std::memcpy(answer, answerSlot, sizeof answer);
    benchmark::DoNotOptimize(answer);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  toDevice.notify_one();
  device.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(BM_HandOffRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChannelRoundTrip(benchmark::State& state) {
  World& world = TheWorld();
  auto sink = win::ComPtr<DataSink>::Adopt(new DataSink);
  win::ComPtr<IChannel> channel = world.OpenChannel(u"vandrel", sink.get());
  if (!channel) return state.SkipWithError("no channel");
  const std::vector<uint8_t> frame = Frame();
  uint8_t answer[kPacket];
  for (auto _ : state) {
    if (win::FAILED(channel->WritePacket(frame.data(), kPacket))) return state.SkipWithError("write failed");
    for (DWORD got = 0; got == 0;) {
      sink->data.Wait();
      if (win::FAILED(channel->ReadPacket(answer, sizeof answer, &got))) return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(BM_ChannelRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransportRoundTrip(benchmark::State& state) {
  TheWorld();
  managed_object_ptr<IUSBDeviceMonitor> manager;
  create_usb_manager(&manager);
  manager->start();
  managed_object_ptr<IUSBDevice> device;
  manager->get_device(0x2A3B4C5D, &device);
  managed_object_ptr<desktop_device_connection::ITransport> transport;
  device->acquire_transport(u"vandrel", &transport);
  Notify notify;
  if (transport->connect(&notify) != 0) return state.SkipWithError("no transport");
  const std::vector<uint8_t> frame = Frame();
  uint8_t answer[kPacket];
  for (auto _ : state) {
    if (transport->send(frame.data(), kPacket) != 0) return state.SkipWithError("send failed");
    for (uint32_t got = 0; got == 0;) {
      notify.data.Wait();
      if (transport->recv(answer, sizeof answer, &got) != 0) return state.SkipWithError("recv failed");
    }
    benchmark::DoNotOptimize(answer);
  }
  transport->release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
}
BENCHMARK(BM_TransportRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawChannel(benchmark::State& state) {
  win::ComPtr<IChannel> channel = TheWorld().OpenChannel(u"QOR UPL", nullptr);
  if (!channel) return state.SkipWithError("no channel");
  std::vector<BYTE> packet(kPacket, 0x5A);
  for (auto _ : state) Stream([&] { channel->WritePacket(packet.data(), kPacket); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RawChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UsbTransport(benchmark::State& state) {
  TheWorld();
  managed_object_ptr<IUSBDeviceMonitor> manager;
  create_usb_manager(&manager);
  manager->start();
  managed_object_ptr<IUSBDevice> device;
  manager->get_device(0x2A3B4C5D, &device);
  managed_object_ptr<desktop_device_connection::ITransport> transport;
  device->acquire_transport(u"QOR_DFTP", &transport);
  Notify notify;
  if (transport->connect(&notify) != 0) return state.SkipWithError("no transport");
  std::vector<uint8_t> packet(kPacket, 0x5A);
  for (auto _ : state) Stream([&] { transport->send(packet.data(), kPacket); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  transport->release();
}
BENCHMARK(BM_UsbTransport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
