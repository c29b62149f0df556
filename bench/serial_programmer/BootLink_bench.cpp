// 1 MiB written and read through the boot link to a 0x5056 device served
// on a pseudo-terminal, beside the raw copy of the same frames (the same
// command frames, headers, data and CRCs, each waited for with one
// blocking read of its answer, no threads) to the same device. The
// device's line runs at 32 times the real rate of 115200 baud (argument
// 32), or unthrottled (argument 0).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SerialBootBenchDevice.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/link/Crc16.h"

namespace {

// Times one transfer of kTotal bytes at kAddress in each direction, once through BootLink and once
// with hand-built frames on a RawLine, so the gap within a pair shows what the link itself costs.
// Each benchmark first has Serve bring up the device at the rate in its argument, then opens its
// session, and only then enters the timed loop, which keeps the handshake out of the figures.
// Serve has to come first because the line being opened belongs to the server it starts.
constexpr uint32_t kTotal = 1u << 20;
constexpr uint32_t kAddress = 0x3B10000;

using serialboot_bench::kPort;
using serialboot_bench::RawLine;
using serialboot_bench::Serve;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kTotal);
  // The product alone repeats every 256 bytes; the shifted term moves the pattern on by one every
  // 512, so bytes 0 and 256 are both 0 but byte 512 is 1.
  for (uint32_t i = 0; i < kTotal; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return data;
}

// A null return means the error is already recorded in state, so callers just leave before their
// loop.
std::unique_ptr<flintmark::BootLink> OpenLink(benchmark::State& state) {
  if (!Serve(static_cast<uint32_t>(state.range(0)))) {
    state.SkipWithError("no simulated device");
    return nullptr;
  }
  auto link = std::make_unique<flintmark::BootLink>(kPort, flintmark::kSessionSpeed, nullptr, false);
  if (!link->OpenPort() || !link->Synchronise(nullptr)) {
    state.SkipWithError("no link");
    return nullptr;
  }
  return link;
}

void BM_LinkWriteMemory(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  auto link = OpenLink(state);
  if (!link) return;
  for (auto _ : state)
    if (!link->WriteMemory(kAddress, kTotal, data.data(), nullptr)) state.SkipWithError("write failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_RawWriteFrames(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  if (!Serve(static_cast<uint32_t>(state.range(0)))) return state.SkipWithError("no simulated device");
  RawLine raw;
  if (!raw.Open()) return state.SkipWithError("no raw line");
  for (auto _ : state)
    if (!raw.WriteFrames(kAddress, data.data(), kTotal, flintmark::kWriteBlockLimit))
      return state.SkipWithError("raw write failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_LinkReadMemory(benchmark::State& state) {
  std::vector<uint8_t> data(kTotal);
  auto link = OpenLink(state);
  if (!link) return;
  for (auto _ : state)
    if (!link->ReadMemory(kAddress, kTotal, data.data(), nullptr)) state.SkipWithError("read failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_RawReadFrames(benchmark::State& state) {
  std::vector<uint8_t> data(kTotal);
  if (!Serve(static_cast<uint32_t>(state.range(0)))) return state.SkipWithError("no simulated device");
  RawLine raw;
  if (!raw.Open()) return state.SkipWithError("no raw line");
  const uint8_t r[3] = {1, 'R', 4};
  // Two bytes beyond the largest block hold the CRC that follows the data.
  uint8_t block[flintmark::kReadBlockLimit + 2];
  for (auto _ : state) {
    for (uint32_t done = 0; done < kTotal;) {
      const uint32_t size = std::min(kTotal - done, flintmark::kReadBlockLimit);
      const uint32_t address = kAddress + done;
      // Address and size go out low byte first: 0x3B10000 becomes 00 00 B1 03.
      const uint8_t request[6] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24),
                                  static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
      if (!raw.Ask(r, 3, 0x06) || !raw.Ask(request, 6, 0x06) || !raw.Get(block, size + 2))
        return state.SkipWithError("raw read failed");
      // The CRC arrives low byte first and covers the data alone, whereas WriteFrames also runs it
      // over the six header bytes.
      if ((block[size] | block[size + 1] << 8) != flintmark::UpdateCrc16(0, block, size))
        return state.SkipWithError("raw read CRC");
      std::copy(block, block + size, data.begin() + done);
      done += size;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

}  // namespace

// Wall-clock time is what counts, since a thread blocked on the line uses almost no CPU time.
BENCHMARK(BM_LinkWriteMemory)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteFrames)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkReadMemory)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawReadFrames)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
