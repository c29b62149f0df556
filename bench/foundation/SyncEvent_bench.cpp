// Waits must not allocate or sleep when the event is already signalled.

#include <benchmark/benchmark.h>

#include "foundation/threads/SyncEvent.h"

namespace {

void BM_WaitSignalled(benchmark::State& state) {
  SyncEvent event(true, true);
  for (auto _ : state) benchmark::DoNotOptimize(event.Wait(UINT64_MAX));
}
BENCHMARK(BM_WaitSignalled);

void BM_WaitForMultipleLastOfSixtyFour(benchmark::State& state) {
  SyncEvent events[64];
  SyncEvent* pointers[64];
  for (int i = 0; i < 64; ++i) {
    events[i].Create(true, i == 63);
    pointers[i] = &events[i];
  }
  for (auto _ : state) benchmark::DoNotOptimize(SyncEvent::WaitForMultiple(64, pointers, 0, false));
}
BENCHMARK(BM_WaitForMultipleLastOfSixtyFour);

}  // namespace
