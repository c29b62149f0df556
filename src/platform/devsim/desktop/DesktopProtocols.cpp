// Registration of the desktop channel protocols, and the scripted
// receivers: each request is kept as received/<name>-<n>.bin, then the
// "desktop" file's messages go out, each waiting for the host's reply, and
// its status ends the exchange.

#include <filesystem>

#include "platform/devsim/desktop/DatabaseService.h"
#include "platform/devsim/desktop/DesktopExchange.h"
#include "platform/devsim/desktop/DesktopFile.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace devsim {

// Ties each desktop protocol name to a factory that builds its receiver for a device. The database
// receiver comes from the function declared here; the other two are both ScriptedReceiver and
// differ only in the file name they are given. That name selects the script as well as the names
// of the kept requests.
std::unique_ptr<Personality> MakeDatabaseAccessPersonality(SimulatedDevice& device);

namespace {

// Keeps a reference to the device, which must therefore outlive the receiver.
class ScriptedReceiver : public DesktopExchange {
 public:
  ScriptedReceiver(SimulatedDevice& device, std::string fileName) : device_(device), fileName_(std::move(fileName)) {}

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    const fs::path folder = DeviceFolderPath(device_.Name()) / "received";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories leaves the mode to the process's umask, so the folder is narrowed to its
    // owner afterwards, also when it already existed.
    fs::permissions(folder, fs::perms::owner_all, ec);
    // Takes the lowest free number: with 1 and 3 present the request becomes 2, and no kept
    // request is overwritten.
    int n = 1;
    while (fs::exists(folder / (fileName_ + "-" + std::to_string(n) + ".bin"), ec)) ++n;
    const std::string name = fileName_ + "-" + std::to_string(n) + ".bin";
    // A failed write is only logged; the host still gets its answer.
    if (!WritePrivateFile(folder / name, std::string(packet.bytes.begin(), packet.bytes.end())))
      device_.LogEvent("received request not kept: " + name);
    // Read for each packet, so an edited script applies to the next request without a new
    // connection.
    const DesktopSettings settings = ReadDesktopSettings(device_.Name());
    const DesktopSettings::Script& script =
        fileName_ == "service-book" ? settings.serviceBook : settings.deviceOptions;
    Answer(channel, packet.protocolId, script.messages, script.status, device_.Identity().mru);
  }

 private:
  SimulatedDevice& device_;
  std::string fileName_;
};

void RegisterIfMissing(const char* protocol, PersonalityFactory factory) {
  // A protocol that already has a factory keeps it, which makes a second call harmless for these
  // three.
  if (!FindDesktopProtocol(DesktopProtocolId(protocol))) RegisterDesktopProtocol(protocol, std::move(factory));
}

}  // namespace

void RegisterDesktopProtocols() {
  for (const char* kind : {kFaultDbStatus, kFaultDbEarlyStatus, kFaultDbNotice, kFaultDbAnswer})
    RegisterFaultKind(kind);
  RegisterIfMissing(kDatabaseAccessProtocol, MakeDatabaseAccessPersonality);
  RegisterIfMissing(kServiceBookProtocol, [](SimulatedDevice& device) -> std::unique_ptr<Personality> {
    return std::make_unique<ScriptedReceiver>(device, "service-book");
  });
  RegisterIfMissing(kDeviceOptionsProtocol, [](SimulatedDevice& device) -> std::unique_ptr<Personality> {
    return std::make_unique<ScriptedReceiver>(device, "device-options");
  });
}

}  // namespace devsim
