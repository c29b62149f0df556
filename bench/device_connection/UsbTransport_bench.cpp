// 64 MiB sent through usb_transport beside the same packets written straight
// to the device manager's channel; each run ends when the device has taken
// every byte.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

std::atomic<uint64_t> g_taken{0};

class CountingPersonality : public devsim::Personality {
 public:
  void OnPacket(devsim::ChannelContext&, const devsim::Packet& packet) override {
    g_taken.fetch_add(packet.bytes.size(), std::memory_order_relaxed);
  }
};

class NullNotify : public desktop_device_connection::ITransportNotify {
 public:
  void on_data() override {}
  void on_close() override {}
  int32_t password_required(int32_t, int32_t, WCHAR*) override { return 1; }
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
    id.pin = 0x2A3B4C5D;
    id.guid = "{2A3B4C5D-0000-4000-8000-000000000001}";
    id.mtu = kPacket;
    id.mru = kPacket;
    std::string error;
    device = devsim::Simulator::Instance().Create("bench", id, devsim::DeviceMode::Os, &error);
    device->SetPersonality("QOR_DFTP", [](devsim::SimulatedDevice&) { return std::make_unique<CountingPersonality>(); });
    device->SetPersonality("QOR UPL", [](devsim::SimulatedDevice&) { return std::make_unique<CountingPersonality>(); });
  }
  ~World() {
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  std::shared_ptr<devsim::SimulatedDevice> device;
};

World& TheWorld() {
  static World world;
  return world;
}

void WaitForDevice(uint64_t target) {
  while (g_taken.load(std::memory_order_relaxed) < target) std::this_thread::yield();
}

void BM_RawChannel(benchmark::State& state) {
  TheWorld();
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
  if (win::FAILED(device->OpenChannel(u"QOR UPL", nullptr, channel.Receive()))) {
    state.SkipWithError("no channel");
    return;
  }
  std::vector<BYTE> packet(kPacket, 0x5A);
  for (auto _ : state) {
    uint64_t target = g_taken.load() + kTotal;
    for (size_t sent = 0; sent < kTotal; sent += kPacket) channel->WritePacket(packet.data(), kPacket);
    WaitForDevice(target);
  }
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
  NullNotify notify;
  if (transport->connect(&notify) != 0) {
    state.SkipWithError("no transport");
    return;
  }
  std::vector<uint8_t> packet(kPacket, 0x5A);
  for (auto _ : state) {
    uint64_t target = g_taken.load() + kTotal;
    for (size_t sent = 0; sent < kTotal; sent += kPacket) transport->send(packet.data(), kPacket);
    WaitForDevice(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  transport->release();
}
BENCHMARK(BM_UsbTransport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
