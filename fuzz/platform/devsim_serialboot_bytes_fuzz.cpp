// Host bytes into a simulated serial-boot device's state machine, in
// pieces at changing speeds. Whatever arrives, the device must answer
// within its buffers and its memory files.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace {

class NullLine : public devsim::SerialBootLine {
 public:
  void Send(const uint8_t*, size_t) override {}
  uint32_t HostSpeed() override { return speed; }
  void HangUp() override {}
  uint32_t speed = 9600;
};

struct Fixture {
  std::filesystem::path home;
  std::shared_ptr<devsim::SimulatedDevice> device;
};

Fixture& TheFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    char pattern[] = "/tmp/devsim-serialboot-fuzz-XXXXXX";
    f->home = ::mkdtemp(pattern);
    ::setenv("LOADER_HOME", f->home.c_str(), 1);
    devsim::DeviceIdentity id;
    id.pin = 0x2A000001;
    id.guid = "{2A000001-0000-4000-8000-0000000000B0}";
    id.connector = 1;
    std::string error;
    devsim::SerialBootSettings settings;
    settings.knows = "UvoHrz";
    settings.scrambleSeed = 0x1234;
    if (!devsim::CreateDeviceFolder("fuzz", id, devsim::DeviceMode::Bootrom, {}, &error) ||
        !devsim::WriteSerialBootSettings("fuzz", settings) || !devsim::PrepareSerialBootMemory("fuzz", settings, &error))
      std::abort();
    f->device = std::make_shared<devsim::SimulatedDevice>("fuzz", id, devsim::DeviceMode::Bootrom,
                                                          devsim::TryLockDevice("fuzz"));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TheFixture().home, ec);
    });
    return f;
  }();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& fixture = TheFixture();
  static int runs = 0;
  if (++runs % 256 == 0) {
    // The event log and the journal grow with every unit.
    std::error_code ec;
    std::filesystem::remove(devsim::DeviceFolderPath("fuzz") / "events.log", ec);
    devsim::ClearSerialBootJournal("fuzz");
  }
  NullLine line;
  std::string error;
  std::unique_ptr<devsim::SerialBootDevice> boot = devsim::SerialBootDevice::Open(*fixture.device, line, &error);
  if (!boot) std::abort();
  // Pieces of up to 64 bytes; a piece's first byte's top bit switches the
  // host to the device's current speed or away from it.
  size_t at = 0;
  while (at < size) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 64);
    line.speed = (data[at] & 0x80) ? 115200 : boot->Speed();
    boot->OnBytes(data + at, piece, line.speed);
    at += piece;
  }
  return 0;
}
