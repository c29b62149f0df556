// Plays arbitrary host requests to a simulated RAM loader over a NAND
// device with the UMP layout, and arbitrary bytes to the device's table
// decoder. Input: records {command, sub-command, u16 payload length,
// payload}; the frames get a right CRC, so the commands' own payload
// handling is what runs. Every reply must be a whole frame; a table that
// decodes must encode back to bytes that decode the same.

#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/ramloader/DeviceMct.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace {

struct Device {
  std::filesystem::path folder;
  devsim::DevicePreset preset;
  std::unique_ptr<devsim::FlashStore> store;
};

Device& TheDevice() {
  static Device* device = [] {
    auto* d = new Device;
    char pattern[] = "/tmp/devsim-ramloader-fuzz-XXXXXX";
    d->folder = ::mkdtemp(pattern);
    d->preset = *devsim::FindDevicePreset("nand-ump");
    // Smaller than the preset, so that whole-flash work stays quick.
    d->preset.flash.blockCount = 64;
    d->preset.table.Find(devsim::kMctFlashChipNand)->SetWord(8, 63);
    d->preset.table.Find(devsim::kMctOsFixedNand)->SetWord(8, 15);
    d->preset.table.Find(devsim::kMctUmpFixedNand)->SetWord(4, 16);
    d->preset.table.Find(devsim::kMctUmpFixedNand)->SetWord(8, 23);
    d->preset.table.Find(devsim::kMctFsFixedNand)->SetWord(4, 24);
    d->preset.table.Find(devsim::kMctFsFixedNand)->SetWord(8, 63);
    d->store = devsim::FlashStore::Open(d->folder, d->preset.flash, nullptr);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TheDevice().folder, ec);
    });
    return d;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  if (auto table = devsim::DeviceMct::Decode(bytes)) {
    auto again = devsim::DeviceMct::Decode(table->Encode());
    if (!again || again->Encode() != table->Encode()) std::abort();
  }

  Device& device = TheDevice();
  if (!device.store || !devsim::WriteDeviceMct(device.folder, device.preset.table)) std::abort();
  devsim::RamLoaderSetup setup;
  setup.folder = device.folder;
  setup.identity.pin = 1;
  devsim::RamLoaderDevice loader(*device.store, setup);
  for (size_t at = 0; at + 4 <= size;) {
    const size_t length = std::min<size_t>(size_t{data[at + 2]} | size_t{data[at + 3]} << 8, size - at - 4);
    std::vector<uint8_t> payload(data + at + 4, data + at + 4 + length);
    auto reply = loader.Answer(devsim::MakeRamLoaderFrame(data[at], data[at + 1], payload));
    if (reply) {
      const std::vector<uint8_t>& r = *reply;
      if (r.size() < 8 || (size_t{r[0]} | size_t{r[1]} << 8) != r.size() || r.size() > 16380) std::abort();
      const uint32_t crc = uint32_t{r[r.size() - 4]} | uint32_t{r[r.size() - 3]} << 8 |
                           uint32_t{r[r.size() - 2]} << 16 | uint32_t{r[r.size() - 1]} << 24;
      if (crc != static_cast<uint32_t>(crc32(0, r.data(), static_cast<uInt>(r.size() - 4)))) std::abort();
    }
    at += 4 + length;
  }
  return 0;
}
