// get_records of five databases of 20,000 records of about 1 KiB (ten
// fields) from a simulated device, beside the yardstick: the same messages,
// captured once and replayed on the same device and channel one per host
// reply, taken with recv, read_data in 4096-byte chunks and send_reply(0)
// without parsing; and the loader reading them all into a collection.
// Argument: the device's packet size (0: its receive unit).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "BenchDatabase.h"
#include "backup/access/DeviceDatabaseAccess.h"
#include "backup/loader/DeviceDatabaseLoader.h"
#include "device_connection/DeviceInterfaces.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/desktop/DesktopExchange.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"

namespace {

constexpr int kDatabases = 5;
constexpr int kRecords = 20000;
// Completed with a packet size, as in "Database Replay 512", so that each size registers a
// protocol of its own.
constexpr char kReplayProtocol[] = "Database Replay";

using desktop_device_connection::IDesktopChannelConnection;
using desktop_device_connection::IDesktopChannelPacket;

// The captured answers, by database id; read on the device thread.
std::mutex g_lock;
// Filled once by Device::Capture and unchanged afterwards. Map entries do not move, so the replay
// can keep a pointer to a list after letting go of the lock.
std::map<uint8_t, std::vector<std::vector<uint8_t>>> g_captured;

// Sends the captured messages of the asked database, one per host reply.
class ReplayPersonality : public devsim::Personality {
 public:
  explicit ReplayPersonality(size_t packet) : packet_(packet) {}
  // Starts a replay. The second byte of the request selects the database, as in the three-byte
  // request sent by Capture and the yardstick; the protocol id is kept because each answer must
  // carry it.
  void OnPacket(devsim::ChannelContext& channel, const devsim::Packet& request) override {
    std::lock_guard<std::mutex> hold(g_lock);
    messages_ = &g_captured[request.bytes.size() > 1 ? request.bytes[1] : 0];
    protocol_ = request.protocolId;
    next_ = 0;
    SendNext(channel);
  }
  void OnReply(devsim::ChannelContext& channel, uint32_t) override {
    // Replies count only while a message is outstanding. Once the closing status is sent, waiting_
    // is false and a late reply starts nothing.
    if (waiting_) SendNext(channel);
  }

 private:
  void SendNext(devsim::ChannelContext& channel) {
    waiting_ = false;
    // With no messages left, a status packet ends the exchange; the host's receive loop leaves on
    // it. An id without captured messages gets this status at once.
    if (next_ >= messages_->size()) {
      devsim::Packet status;
      status.protocolId = protocol_;
      status.isStatus = true;
      channel.SendToHost(std::move(status));
      return;
    }
    const std::vector<uint8_t>& m = (*messages_)[next_++];
    for (size_t at = 0; at < m.size();) {
      devsim::Packet p;
      p.protocolId = protocol_;
      // Cuts the message to the packet size: with 512, a message of 1,100 bytes goes out as 512,
      // 512 and 76, the first two marked as having more to follow.
      const size_t n = std::min(packet_, m.size() - at);
      p.bytes.assign(m.begin() + static_cast<std::ptrdiff_t>(at), m.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      p.moreFollows = at < m.size();
      channel.SendToHost(std::move(p));
    }
    // Set after the last packet of the message, so the next message waits for the host's reply.
    waiting_ = true;
  }
  size_t packet_;
  const std::vector<std::vector<uint8_t>>* messages_ = nullptr;
  size_t next_ = 0;
  uint8_t protocol_ = 0;
  bool waiting_ = false;
};

// Does nothing on events and refuses passwords, so the notify adds no work to the measured
// exchange.
class QuietNotify : public desktop_device_connection::IDesktopChannelConnectionNotify {
 public:
  void on_disconnected(desktop_device_connection::IDevice*) override {}
  void on_data(desktop_device_connection::IDevice*) override {}
  bool password_required(desktop_device_connection::IDevice*, int32_t, int32_t, WCHAR*) override { return false; }
};

devsim::SimDatabase MakeDatabase(uint16_t id) { return MakeBenchDatabase(id, kRecords); }

// One simulated device with the databases and both protocols on one channel.
struct Device {
  Device(const std::string& name, uint32_t pin, uint32_t packet) {
    devsim::DeviceIdentity id;
    id.pin = pin;
    char guid[40];
    // The pin makes the id distinct for each device. The text is 38 characters and its closing
    // zero, which fits the 40 bytes.
    std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-000000000002}", pin);
    id.guid = guid;
    std::string error;
    sim = devsim::Simulator::Instance().Create(name, id, devsim::DeviceMode::Os, &error);
    for (uint16_t d = 1; d <= kDatabases; ++d) devsim::WriteSimDatabase(name, MakeDatabase(d));
    devsim::DatabaseSettings settings;
    settings.packet = packet;
    devsim::WriteDatabaseSettings(name, settings);
    // The replay protocol of this packet size, offered beside "Database Access".
    const size_t replayPacket = packet ? packet : id.mru;
    // The size is captured by value because the factory is called later, when the constructor's
    // locals are gone. A packet argument of 0 has already been replaced by the device's receive
    // unit.
    devsim::RegisterDesktopProtocol(kReplayProtocol + std::string(" ") + std::to_string(replayPacket),
                                    [replayPacket](devsim::SimulatedDevice&) {
                                      return std::make_unique<ReplayPersonality>(replayPacket);
                                    });
    replayName = kReplayProtocol + std::string(" ") + std::to_string(replayPacket);
    // Offers both protocols to the host. It is written before the channel is opened, so that both
    // names can be turned into ids on that channel below.
    devsim::WritePrivateFile(devsim::DeviceFolderPath(name) / "desktop", "protocols = Database Access, " + replayName + "\n");
    create_device_monitor(nullptr, &monitor);
    monitor->start_monitor();
    monitor->get_device(pin, 0, &device);
    device->open_channel(&notify, &connection);
    create_device_database_access(connection.get(), nullptr, &access);
    connection->get_protocol_id(replayName.c_str(), &replayId);
    connection->get_protocol_id("Database Access", &databaseId);
    // Comes last because it needs the open connection and the id of the database protocol.
    Capture();
  }

  // The database answers as the device sends them, one list per database.
  void Capture() {
    // Held for the whole capture. That works because the requests go to databaseId; one sent to
    // replayId would wait forever, as OnPacket needs the same lock.
    std::lock_guard<std::mutex> hold(g_lock);
    // Only the first device is recorded. The messages are stored whole, without their packet
    // borders, and the databases are alike on each device, so the others can replay them in their
    // own packet size.
    if (!g_captured.empty()) return;
    for (uint8_t d = 1; d <= kDatabases; ++d) {
      const uint8_t request[] = {0x4F, d, 0};
      connection->send(databaseId, request, 3);
      std::vector<uint8_t> message;
      for (;;) {
        managed_object_ptr<IDesktopChannelPacket> packet;
        if (connection->recv(&packet) != 0 || packet->is_status()) break;
        message.insert(message.end(), packet->data(), packet->data() + packet->length());
        // Packets are joined until the final one, then stored as one message. The reply asks for
        // the next; a status, which ends the database, gets none.
        if (packet->is_final()) {
          g_captured[d].push_back(message);
          message.clear();
          connection->send_reply(0);
        }
      }
    }
  }

  // Declared first and so destroyed last: the access, channel, device and monitor objects go
  // before the notify they call and the simulated device behind them.
  std::shared_ptr<devsim::SimulatedDevice> sim;
  QuietNotify notify;
  managed_object_ptr<desktop_device_connection::IDeviceMonitor> monitor;
  managed_object_ptr<desktop_device_connection::IDevice> device;
  managed_object_ptr<IDesktopChannelConnection> connection;
  managed_object_ptr<IDeviceDatabaseAccess> access;
  std::string replayName;
  uint8_t replayId = 0;
  uint8_t databaseId = 0;
};

struct World {
  World() {
    char folder[] = "/tmp/loader-bench-XXXXXX";
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    // COM and the device manager servers are set up once here, ahead of the first Device, whose
    // constructor creates a monitor.
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID devmgr{}, usbmgr{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &devmgr);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usbmgr);
    platform::InstallDeviceManagerServers(devmgr, usbmgr);
  }
  ~World() {
    // Done by hand because members are destroyed after this body, while the devices have to be
    // gone before the simulator is unloaded and the folder removed.
    devices.clear();
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // Makes a device the first time a packet size is asked for and returns the same one afterwards:
  // 512 gives "dbbench512" with pin 0x46460200. Both benchmarks of a size therefore share one
  // device and channel.
  Device& For(uint32_t packet) {
    auto& d = devices[packet];
    if (!d) d = std::make_unique<Device>("dbbench" + std::to_string(packet), 0x46460000 + packet, packet);
    return *d;
  }
  std::string home;
  std::map<uint32_t, std::unique_ptr<Device>> devices;
};

World& TheWorld() {
  static World world;
  return world;
}

// Global because Count is a plain function without state of its own; BM_GetRecords clears it at
// the start of each iteration.
uint64_t g_counted = 0;
bool Count(DatabaseRecord*, uint32_t, int32_t) {
  ++g_counted;
  return true;
}

void BM_GetRecords(benchmark::State& state) {
  Device& device = TheWorld().For(static_cast<uint32_t>(state.range(0)));
  bool probed = true;
  for (auto _ : state) {
    g_counted = 0;
    for (uint16_t d = 1; d <= kDatabases; ++d)
      if (device.access->get_records(d, Count, 0, nullptr, 0, &probed) != 0) state.SkipWithError("get_records failed");
    // Checks for all 100,000 records, so a read that stops early but returns zero is reported
    // instead of looking fast.
    if (g_counted != static_cast<uint64_t>(kDatabases) * kRecords) state.SkipWithError("records missing");
  }
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

void BM_ReplayYardstick(benchmark::State& state) {
  Device& device = TheWorld().For(static_cast<uint32_t>(state.range(0)));
  uint8_t chunk[4096];
  for (auto _ : state) {
    uint64_t messages = 0;
    for (uint8_t d = 1; d <= kDatabases; ++d) {
      const uint8_t request[] = {0x4F, d, 0};
      // The same bytes that Capture sent, but to the replay protocol, so the device answers from
      // memory instead of from its database.
      device.connection->send(device.replayId, request, 3);
      for (;;) {
        managed_object_ptr<IDesktopChannelPacket> packet;
        if (device.connection->recv(&packet) != 0) {
          state.SkipWithError("recv failed");
          return;
        }
        if (packet->is_status()) break;
        uint32_t read = 0;
        // Drains the packet until a read yields nothing, so a 512-byte packet takes two calls: one
        // for the data and one that returns 0.
        do packet->read_data(chunk, sizeof chunk, &read);
        while (read > 0);
        if (packet->is_final()) {
          ++messages;
          // Without this reply the replay would not send its next message and the recv above would
          // wait.
          device.connection->send_reply(0);
        }
      }
    }
    if (messages != static_cast<uint64_t>(kDatabases) * kRecords) state.SkipWithError("messages missing");
  }
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

// The loader reading every database into a collection, on the same device.
void BM_LoaderGetDeviceDatabases(benchmark::State& state) {
  Device& device = TheWorld().For(static_cast<uint32_t>(state.range(0)));
  // The loader is created once, outside the loop, and uses the same access object that
  // BM_GetRecords reads through.
  managed_object_ptr<IDeviceDatabaseLoader> loader;
  if (!create_device_database_loader(device.access.get(), nullptr, &loader)) state.SkipWithError("no loader");
  for (auto _ : state) {
    IDeviceDatabases* all = nullptr;
    if (loader->get_device_databases(&all) != 0 || all == nullptr) state.SkipWithError("read failed");
    if (all && all->get_record_count() != kDatabases * kRecords) state.SkipWithError("records missing");
    // The release lies within the timed loop, so the figure covers building the collection and
    // freeing it.
    if (all) all->Release();
  }
  state.SetItemsProcessed(state.iterations() * kDatabases * kRecords);
}

// Real time is reported because the device side works on a thread of its own, whose share the CPU
// time of this thread would not show.
BENCHMARK(BM_LoaderGetDeviceDatabases)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Runs once with the device's receive unit and once with 512-byte packets. The yardstick takes the
// same two arguments, so each result has its partner.
BENCHMARK(BM_GetRecords)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayYardstick)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
