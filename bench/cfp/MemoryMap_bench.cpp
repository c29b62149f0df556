// The memory map's look-ups for a 64 MiB write plan (the sector size and the
// sector start of every 16,380-byte packet) beside a memcpy of the same
// 64 MiB, which is what the write itself costs at the least.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cfp/model/memory/MemoryMap.h"

namespace {

using namespace QOR_CFP;

constexpr uint32_t kPlanBytes = 64u << 20;
constexpr uint32_t kPacket = 16380;

// Walks the plan over the map's flash range, wrapping where the flash ends.
void WalkPlan(benchmark::State& state, const MemoryMap& map, uint32_t base, uint32_t flashBytes) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t offset = 0; offset < kPlanBytes; offset += kPacket) {
      const uint32_t address = base + offset % flashBytes;
      sum += map.GetSectorSize(address);
      sum += map.AlignDownToSector(address);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPlanBytes);
}

void BM_DefaultNorMapPlan(benchmark::State& state) {
  MemoryMap map(nullptr);
  map.LoadMCT(nullptr, 0, 0x00000105, nullptr);  // the 8 MB default
  WalkPlan(state, map, 0x01000000, 0x800000);
}

void BM_NandMapPlan(benchmark::State& state) {
  MemoryMap map(nullptr);
  const FlashDescriptor chip[] = {{kFlashNandExplicit, 0, 0x20000, 1023, 2048}, {kFlashNone, 0, 0, 0, 0}};
  map.LoadMCT(nullptr, 0, 0x00000105, chip);
  WalkPlan(state, map, 0, 1024u * 0x20000);
}

void BM_MemcpyPlan(benchmark::State& state) {
  std::vector<uint8_t> source(kPlanBytes, 0x5A);
  std::vector<uint8_t> target(kPlanBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kPlanBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPlanBytes);
}

BENCHMARK(BM_DefaultNorMapPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NandMapPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPlan)->Unit(benchmark::kMillisecond);

}  // namespace
