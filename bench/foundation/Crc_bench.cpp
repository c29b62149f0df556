// The project's CRC-32 and CRC-64 beside zlib's crc32 and liblzma's
// lzma_crc64, on the same buffers.

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "foundation/digest/Crc.h"

namespace {

// Measures four checksum routines over the same pseudo-random bytes, at 1 MiB and 100 MiB. All of
// them share one static buffer, which is refilled only when the requested size changes, so a
// reference from an earlier call sees the new contents. The benchmarks take it before their loops,
// which keeps filling out of the timing. Checksums are computed but not compared with each other.
const std::vector<uint8_t>& Buffer(size_t size) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() != size) {
    buffer.resize(size);
    // The fixed seed gives the same bytes for a given size in every run.
    std::mt19937 rng(42);
    for (auto& b : buffer) b = static_cast<uint8_t>(rng());
  }
  return buffer;
}

void BM_OwnCrc32(benchmark::State& state) {
  const auto& data = Buffer(static_cast<size_t>(state.range(0)));
  // The starting value is passed in here, while zlib's crc32 starts from 0 and does its inversion
  // inside.
  for (auto _ : state)
    benchmark::DoNotOptimize(UpdateCrc32(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OwnCrc64(benchmark::State& state) {
  const auto& data = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(CalcCrc64(data.data(), static_cast<uint32_t>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_LzmaCrc64(benchmark::State& state) {
  const auto& data = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(lzma_crc64(data.data(), data.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kOneMB = 1 << 20;
// The shift is done in int: 100 << 20 is 104,857,600, which fits, but 2048 << 20 would not.
constexpr int64_t kHundredMB = 100 << 20;

BENCHMARK(BM_OwnCrc32)->Arg(kOneMB)->Arg(kHundredMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Arg(kOneMB)->Arg(kHundredMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnCrc64)->Arg(kOneMB)->Arg(kHundredMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaCrc64)->Arg(kOneMB)->Arg(kHundredMB)->Unit(benchmark::kMillisecond);

}  // namespace
