// Appending 10 MB in 64-byte writes: ByteStream against std::vector.

#include "foundation/ByteStream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kTotal = 10 * 1024 * 1024;
constexpr int kPiece = 64;

void BM_ByteStreamAppend(benchmark::State& state) {
  uint8_t piece[kPiece] = {1, 2, 3};
  for (auto _ : state) {
    ByteStream s;
    for (int written = 0; written < kTotal; written += kPiece)
      s.Write(piece, kPiece);
    benchmark::DoNotOptimize(s.Data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_ByteStreamAppend)->Unit(benchmark::kMillisecond);

void BM_VectorAppend(benchmark::State& state) {
  uint8_t piece[kPiece] = {1, 2, 3};
  for (auto _ : state) {
    std::vector<uint8_t> v;
    for (int written = 0; written < kTotal; written += kPiece)
      v.insert(v.end(), piece, piece + kPiece);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMillisecond);

}  // namespace
