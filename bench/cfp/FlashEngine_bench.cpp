// A 64 MiB image written and verified by the engine on the simulated NAND
// device through the USB driver, beside a raw copy of the same bytes through
// the same driver and channel: each block erased, then one frame of the
// driver's largest size per packet, each stored in the simulated flash and
// answered by one reply frame, then one device-side CRC of the range. Both
// run once before anything is measured, so neither pays for a cold device
// or heap; run with --benchmark_enable_random_interleaving=true so neither
// always goes first. Also the write with skip-unchanged over flash that
// already holds the image.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "cfp/engine/CFP_Imp.h"
#include "cfp/images/FileImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/RamLoaderPacket.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/transport/USBDriver.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace {

using namespace QOR_CFP;

// The benchmarks share one world: a simulated device, a USB driver opened on it, an engine
// connected through that driver, and an image in memory. Setup that fails at any step leaves the
// engine null, and each benchmark tests for that before it measures. The raw pass builds its
// packets by hand and the engine pass calls the engine, but both go through the same driver to the
// same blocks. Flash contents carry over from one benchmark to the next, so a benchmark that
// depends on them has to write them first.
constexpr uint32_t kBlock = 0x20000;
constexpr uint32_t kFirstBlock = 128;
constexpr uint32_t kBlocks = 512;  // 64 MiB
constexpr uint32_t kTotal = kBlock * kBlocks;

// Drops what the driver and engine report, so console output adds nothing to the measured time,
// and supplies no password.
class QuietNotifier : public Notifier {
 public:
  void Progress(int, int, int) override {}
  const char* GetPassword(int) override { return nullptr; }
  void Poll() override {}
  void Log(int, const char*) override {}
  void Print(const char*, ...) override {}
};

// Bytes like code: varying, few erased words.
void Fill(uint8_t* data, size_t length, uint32_t seed) {
  // The generator steps once per four bytes and its state is then stored low byte first. Seed 7
  // gives 0xCC6C5534, so the data starts 34 55 6C CC. A given seed always yields the same image.
  uint32_t x = seed;
  for (size_t i = 0; i < length; ++i) {
    if ((i & 3) == 0) x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(x >> ((i & 3) * 8));
  }
}

struct World {
  World() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char folder[] = "/tmp/loader-bench-XXXXXX";
    home = mkdtemp(folder);
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    CLSID devmgr{}, usbmgr{};
    platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &devmgr);
    platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &usbmgr);
    platform::InstallDeviceManagerServers(devmgr, usbmgr);
    ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());

    auto preset = devsim::FindDevicePreset("nand", 1);
    devsim::DeviceIdentity id;
    id.pin = 0x2A3B4C5E;
    id.guid = "{2A3B4C5E-0000-4000-8000-000000000001}";
    id.connector = 2;
    id.coreAppVersion = 0x1234;
    id.hardwareId = 0x00000505u;
    id.mtu = id.mru = 0x4000;
    // Takes the identity by pointer and can change it, so the hardware id for the boot ROM metrics
    // is read only after this call.
    devsim::ApplyPresetIdentity(*preset, &id);
    std::string error;
    device = devsim::Simulator::Instance().Create("bench-nand", id, devsim::DeviceMode::Bootrom, &error,
                                                  devsim::PresetBootromMetrics(*preset, id.hardwareId));
    if (!device || !devsim::WritePresetFiles(device->Name(), *preset, &error)) {
      fprintf(stderr, "device: %s\n", error.c_str());
      return;
    }
    USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    driver.reset(CreateUSBDriver(&notifier, timings));
    // Widens character by character, which is correct only because the text is plain ASCII. It
    // must stay the same text as the id the device was created with.
    const std::u16string guid(id.guid.begin(), id.guid.end());
    if (driver->Open(u"GUID", guid.c_str(), guid.c_str()) != kOk) return;
    // The option change below goes into this copy, leaving the library's own table as it was. As a
    // member, the array passed to CreateCFP stays alive as long as the world.
    rows.assign(RamImageLibraryTable(), RamImageLibraryTable() + RamImageLibraryCount());
    for (auto& row : rows)
      if (row.hardwareId == 0x505 && row.imageType == 10) row.options = 0;
    // The downcast is unchecked, so CreateCFP must really return a CFP_Imp.
    engine.reset(static_cast<CFP_Imp*>(
        CreateCFP(driver.get(), &notifier, 0, rows.data(), static_cast<uint32_t>(rows.size()))));
    EngineEnvironment environment = EngineEnvironment::System();
    // Sleeps that go through the environment return at once and so cost no measured time; the
    // other hooks stay those of the system. This and the waits below are set before the first
    // connection attempt.
    environment.sleepMs = [](int) {};
    engine->SetEnvironment(environment);
    BootImageInterface::Waits waits;
    waits.retryPause = 0;
    waits.handshakePause = 200;
    engine->GetBootImageInterface().SetWaits(waits);
    // The RAM image is selected only if the connection succeeded. Resetting the engine on failure
    // is what tells the benchmarks to skip.
    if (engine->ConnectToBootrom(15000, 100, true) != kOk ||
        engine->SelectDefaultRamImage(15000, 100, false, false) != kOk) {
      fprintf(stderr, "no RAM loader\n");
      engine.reset();
      return;
    }
    image = std::make_unique<FileImage>();
    image->SetBlockSize(kBlock);
    image->SetRegionCount(1);
    // The same first block and block count as the raw pass uses, so both passes write the same
    // range.
    image->SetRegion(0, MemoryRegion(kFirstBlock, kBlocks, true));
    image->SetDataLength(kBlocks);
    Fill(image->GetData(), kTotal, 7);
    image->SetValid(true);
  }
  // The engine goes before the driver, whose raw pointer it was given, and the folder goes last,
  // after the simulator is unloaded. The error_code form of remove_all reports a failed delete
  // there instead of throwing out of a destructor.
  ~World() {
    engine.reset();
    if (driver) driver->Close();
    driver.reset();
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  // Declared ahead of the driver and engine, which get its address, so it is destroyed after them.
  QuietNotifier notifier;
  std::shared_ptr<devsim::SimulatedDevice> device;
  std::unique_ptr<USBDriver> driver;
  std::vector<HardwareStruct> rows;
  std::unique_ptr<CFP_Imp> engine;
  std::unique_ptr<FileImage> image;
};

World& TheWorld() {
  static World world;
  return world;
}

// One packet out, one reply in, the reply's code checked.
bool Exchange(Transport& transport, uint8_t* packet, uint8_t command, size_t payload, uint8_t* reply, int capacity,
              int expected) {
  // The caller has already placed the payload behind the header space; this completes the packet
  // around it and returns the length to send.
  const size_t length = RamLoader::FinishPacket(packet, command, 0, payload);
  if (transport.SendFrame(packet, static_cast<int>(length)) != kOk) return false;
  int got = 0;
  if (transport.ReceiveFrame(reply, &got, capacity, 10000) != kOk) return false;
  size_t replyPayload = 0;
  return RamLoader::CheckReply(reply, static_cast<size_t>(got), &replyPayload) == expected;
}

// Erases every block, writes the image into it, and has the device check
// the range's CRC; false with the step that failed.
bool RawCopyAndCrc(World& world, const char** failed) {
  Transport& transport = *world.driver;
  const size_t frame = static_cast<size_t>(transport.MaxFrameSize());
  // Leaves room for the packet overhead and the two 32-bit words ahead of the data, so a full
  // chunk fills one frame exactly.
  const size_t chunk = frame - RamLoader::kOverhead - 8;
  std::vector<uint8_t> packet(frame), reply(frame + 64);
  const uint8_t* data = world.image->GetData();
  uint8_t* payload = packet.data() + RamLoader::kHeaderSize;
  for (uint32_t block = 0; block < kBlocks; ++block) {
    // The buffer still holds the previous block's data, and only the first 8 of these 32 bytes are
    // set below.
    std::memset(payload, 0, 32);
    WriteLE32(payload, kFirstBlock + block);
    WriteLE32(payload + 4, kBlock);
    if (!Exchange(transport, packet.data(), RamLoader::kCmdEraseSector, 32, reply.data(),
                  static_cast<int>(reply.size()), RamLoader::kReplyEraseSector)) {
      *failed = "erase refused";
      return false;
    }
    for (uint32_t offset = 0; offset < kBlock;) {
      const uint32_t size = static_cast<uint32_t>(std::min<size_t>(chunk, kBlock - offset));
      // Both words are written again because the erase left the block size in the second one. No
      // field carries the offset, so the pieces of a block go out in rising order.
      WriteLE32(payload, kFirstBlock + block);
      WriteLE32(payload + 4, 0);
      std::memcpy(payload + 8, data + size_t{block} * kBlock + offset, size);
      if (!Exchange(transport, packet.data(), RamLoader::kCmdFlashDataErase, 8 + size, reply.data(),
                    static_cast<int>(reply.size()), RamLoader::kReplyFlashData)) {
        *failed = "write refused";
        return false;
      }
      offset += size;
    }
  }
  std::memset(payload, 0, 32);
  WriteLE32(payload, kFirstBlock);
  // Here the second word counts blocks, 512, whereas the erase command puts a size in bytes there.
  WriteLE32(payload + 4, kBlocks);
  if (!Exchange(transport, packet.data(), RamLoader::kCmdDoCrcVerify, 32, reply.data(),
                static_cast<int>(reply.size()), RamLoader::kReplyCrcVerify)) {
    *failed = "CRC refused";
    return false;
  }
  return true;
}

bool EngineWriteAndVerify(World& world, const char** failed) {
  // The last argument leaves skip-unchanged off, so the image is written in full even when the
  // flash already holds it.
  if (world.engine->WriteRegions(world.image.get(), true, false) != kOk) {
    *failed = "write failed";
    return false;
  }
  if (world.engine->VerifyImage(world.image.get(), 0, nullptr) != kOk) {
    *failed = "verify failed";
    return false;
  }
  return true;
}

// Both passes once, before the first measurement of either.
World& WarmWorld() {
  // The static's initializer runs once, so later calls return the warmed world directly. A world
  // whose setup failed skips the warm-up, and a failed warm-up drops the engine so that nothing is
  // measured on a bad device.
  static World& world = [] () -> World& {
    World& w = TheWorld();
    const char* failed = nullptr;
    if (w.engine && (!RawCopyAndCrc(w, &failed) || !EngineWriteAndVerify(w, &failed))) {
      fprintf(stderr, "warm-up: %s\n", failed);
      w.engine.reset();
    }
    return w;
  }();
  return world;
}

void BM_RawCopyAndCrc(benchmark::State& state) {
  World& world = WarmWorld();
  if (!world.engine) return state.SkipWithError("no device");
  const char* failed = nullptr;
  for (auto _ : state)
    if (!RawCopyAndCrc(world, &failed)) return state.SkipWithError(failed);
  // Counts image bytes only: headers, erases, replies and the CRC request add time but no bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_EngineWriteAndVerify(benchmark::State& state) {
  World& world = WarmWorld();
  if (!world.engine) return state.SkipWithError("no device");
  const char* failed = nullptr;
  for (auto _ : state)
    if (!EngineWriteAndVerify(world, &failed)) return state.SkipWithError(failed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

// No target: every block's digest matches, so nothing is erased or sent.
void BM_EngineWriteUnchanged(benchmark::State& state) {
  World& world = WarmWorld();
  // This unmeasured full write puts the image into flash whatever ran before, so the timed writes
  // find every block unchanged.
  if (!world.engine || world.engine->WriteRegions(world.image.get(), true, false) != kOk) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    if (world.engine->WriteRegions(world.image.get(), true, true) != kOk) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

// Each repetition is a single pass with its own result, and repetitions are what random
// interleaving shuffles. Wall-clock time is used so that waiting for the device's replies counts.
BENCHMARK(BM_RawCopyAndCrc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineWriteAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineWriteUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
