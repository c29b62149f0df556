// The engine's CRC-32 accumulator beside zlib's crc32 on the same bytes:
// Update on 1 MiB and 64 MiB of random data. UpdateRepeat (64 MiB of erased
// fill, 0xFF, worked out without reading any bytes) is shown on its own: no
// pass over a buffer does the same work, so it has no yardstick.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "cfp/model/metrics/Crc32.h"

namespace {

const std::vector<uint8_t>& Random(size_t size) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() != size) {
    buffer.resize(size);
    std::mt19937 rng(42);
    for (auto& b : buffer) b = static_cast<uint8_t>(rng());
  }
  return buffer;
}

void BM_Crc32Update(benchmark::State& state) {
  const auto& data = Random(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = QOR_CFP::Crc32::kInitial;
    benchmark::DoNotOptimize(QOR_CFP::Crc32::Update(crc, data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = Random(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0L, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32UpdateRepeat(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    uint32_t crc = QOR_CFP::Crc32::kInitial;
    benchmark::DoNotOptimize(QOR_CFP::Crc32::UpdateRepeat(crc, count, 0xFF));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kOneMiB = 1 << 20;
constexpr int64_t k64MiB = int64_t{64} << 20;

BENCHMARK(BM_Crc32Update)->Arg(kOneMiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32)->Arg(kOneMiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32UpdateRepeat)->Arg(k64MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
