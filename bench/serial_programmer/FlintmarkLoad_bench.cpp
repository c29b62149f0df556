// A load through the function table of the deliverable libFlintmark.so: a
// 1 MiB OS image and eight modules of about 32 KiB onto an erased 0x5056
// device served on a pseudo-terminal, from the Load call to its
// completion. Beside it, the raw copy of the same write frames (the
// images' device bytes in 4087-byte blocks with their 'S' and 'W' frames,
// headers and CRCs, one blocking read of each answer) to the same device
// at the same line rate: 32 times the real rate of 115200 baud.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "SerialBootBenchDevice.h"
#include "flintmark/FlintmarkAbi.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/serialboot/SerialBootMemory.h"
#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/support/OsImageBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"

namespace {

constexpr uint32_t kRate = 32;
constexpr int kModules = 8;
constexpr uint32_t kAreaEnd = 0x3FF0000;    // 0x5056: the fixed-use sectors start here
constexpr uint32_t kAreaStart = 0x3E30000;  // 28 sectors of OS/apps below it
constexpr uint32_t kRawAddress = 0x3B10000;

// The host: completions arrive on the library's worker.
struct Host {
  std::mutex lock;
  std::condition_variable changed;
  int completions = 0;
  uint32_t lastId = 0;
} host;

void Completed(uint32_t id, const FlintmarkMessageArgument*) {
  std::lock_guard<std::mutex> hold(host.lock);
  ++host.completions;
  host.lastId = id;
  host.changed.notify_all();
}
void OnStatus(int32_t) {}
void OnIdle() {}
void OnProgress(uint32_t, const FlintmarkMessageArgument*, int32_t, int32_t) {}
const char* GetPassword(int32_t) { return nullptr; }

// Waits for the completion after `seen` completions; its id.
uint32_t AwaitCompletion(int seen) {
  std::unique_lock<std::mutex> hold(host.lock);
  host.changed.wait(hold, [&] { return host.completions > seen; });
  return host.lastId;
}
int Completions() {
  std::lock_guard<std::mutex> hold(host.lock);
  return host.completions;
}

struct Set {
  std::filesystem::path folder;
  std::vector<std::string> paths;  // the OS first
  std::vector<LoadListEntry> list;
  std::vector<std::vector<uint8_t>> deviceBytes;  // what the raw side writes per image
};

struct Library {
  FlintmarkApi api{};
  bool ok = false;
};

const Library& TheLibrary() {
  static Library* library = [] {
    auto* l = new Library;
    void* handle = ::dlopen(FLINTMARK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto start = handle ? reinterpret_cast<FlintmarkStartFunction>(::dlsym(handle, "Start")) : nullptr;
    static const FlintmarkHostCallbacks callbacks = {OnStatus,  OnIdle,    OnProgress,  Completed, Completed,
                                                     Completed, Completed, GetPassword, Completed};
    l->ok = start && start(&callbacks, &l->api);
    return l;
  }();
  return *library;
}

const Set& TheSet() {
  static Set* set = [] {
    auto* s = new Set;
    char pattern[] = "/tmp/flintmark-load-XXXXXX";
    s->folder = ::mkdtemp(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TheSet().folder, ec);
    });
    flintmark_test::OsImageBuilder os;
    os.length = 0x100000;
    os.base = kAreaEnd - os.length;
    os.exports = {{"QorAlloc", os.base + 0x100}, {"QorCatastrophicAPIFailure", os.base + 0x104}};
    std::vector<uint8_t> bytes = os.Build();
    s->paths.push_back((s->folder / "os.bin").string());
    flintmark_test::WriteFileBytes(s->paths.back(), bytes);
    s->deviceBytes.push_back(bytes);
    for (int i = 0; i < kModules; ++i) {
      flintmark_test::PeModuleBuilder m;
      char name[16];
      std::snprintf(name, sizeof name, "M%d.DLL", i);
      m.name = name;
      m.imports = {{"OS.EXE", {{"QorAlloc", 0}}}};
      m.textPadTo = 0x7C00;
      bytes = m.Build();
      s->paths.push_back((s->folder / name).string());
      flintmark_test::WriteFileBytes(s->paths.back(), bytes);
      s->deviceBytes.push_back(bytes);
    }
    // The raw side writes as many bytes per image as the device gets.
    const Library& library = TheLibrary();
    for (size_t i = 0; library.ok && i < s->paths.size(); ++i) {
      ImageFileInfo* info = library.api.GetImageFileInfo(s->paths[i].c_str(), 1);
      if (info) s->deviceBytes[i].resize(info->size, 0);
      library.api.FreeImageFileInfo(info);
    }
    for (const std::string& p : s->paths) s->list.push_back({p.c_str(), 0, 0});
    s->list.push_back({nullptr, 0, 0});
    return s;
  }();
  return *set;
}

// The OS/apps area and the jump sectors erased and the marker of wiped
// applications written, as a new device's.
bool EraseDevice() {
  std::string error;
  auto memory = devsim::SerialBootMemory::Open(devsim::DeviceFolderPath(serialboot_bench::kDeviceName), 0x5056, &error);
  if (!memory) return false;
  for (uint32_t a = kAreaStart; a < kAreaEnd; a += 0x10000)
    if (!memory->IsBlank(a, 0x10000) && !memory->EraseSectorAt(a)) return false;
  for (uint32_t a : {flintmark::kFirstJumpSector, flintmark::kSecondJumpSector})
    if (!memory->IsBlank(a, 0x2000) && !memory->EraseSectorAt(a)) return false;
  const uint8_t wiped[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  return memory->Program(flintmark::kFirstJumpSector, wiped, 4);
}

void BM_LibraryLoad(benchmark::State& state) {
  const Library& library = TheLibrary();
  const Set& set = TheSet();
  if (!library.ok) return state.SkipWithError("no library");
  if (!serialboot_bench::Serve(kRate)) return state.SkipWithError("no simulated device");
  uint64_t bytes = 0;
  for (const auto& b : set.deviceBytes) bytes += b.size();
  for (auto _ : state) {
    state.PauseTiming();
    if (!EraseDevice()) return state.SkipWithError("cannot erase the device");
    int seen = Completions();
    if (!library.api.Open(serialboot_bench::kPort, nullptr, 0, 1) || AwaitCompletion(seen) != 0)
      return state.SkipWithError("no session");
    seen = Completions();
    state.ResumeTiming();
    library.api.Load(set.list.data(), 0, 0, ~0u, ~0u, ~0u, 1);
    const uint32_t id = AwaitCompletion(seen);
    state.PauseTiming();
    library.api.Close();
    if (id != 0) {
      char text[48];
      std::snprintf(text, sizeof text, "load failed: 0x%08x", id);
      return state.SkipWithError(text);
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RawWriteOfTheSameFrames(benchmark::State& state) {
  const Set& set = TheSet();
  if (!serialboot_bench::Serve(kRate)) return state.SkipWithError("no simulated device");
  serialboot_bench::RawLine raw;
  if (!raw.Open()) return state.SkipWithError("no raw line");
  uint64_t bytes = 0;
  for (const auto& b : set.deviceBytes) bytes += b.size();
  for (auto _ : state) {
    uint32_t address = kRawAddress;
    for (const std::vector<uint8_t>& image : set.deviceBytes) {
      if (!raw.WriteFrames(address, image.data(), static_cast<uint32_t>(image.size()), flintmark::kWriteBlockLimit))
        return state.SkipWithError("raw write failed");
      address += static_cast<uint32_t>(image.size());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawWriteOfTheSameFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
