// Appending 10 MB in 64-byte writes: ByteStream against std::vector, all
// warm. ByteStream keeps its last large block for the next stream, so the
// yardstick keeps its vector's block between passes too (reserved once,
// cleared each pass) and wipes the bytes at the end of each pass, as
// ByteStream wipes its block when the stream goes; the plain vector, kept
// the same way without the wipe, is shown beside them.

#include "foundation/streams/ByteStream.h"

#include <benchmark/benchmark.h>
#include <string.h>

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

void BM_WipingVectorAppend(benchmark::State& state) {
  uint8_t piece[kPiece] = {1, 2, 3};
  std::vector<uint8_t> v;
  v.reserve(kTotal);
  for (auto _ : state) {
    v.clear();
    for (int written = 0; written < kTotal; written += kPiece)
      v.insert(v.end(), piece, piece + kPiece);
    benchmark::DoNotOptimize(v.data());
    explicit_bzero(v.data(), v.size());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_WipingVectorAppend)->Unit(benchmark::kMillisecond);

void BM_VectorAppend(benchmark::State& state) {
  uint8_t piece[kPiece] = {1, 2, 3};
  std::vector<uint8_t> v;
  v.reserve(kTotal);
  for (auto _ : state) {
    v.clear();
    for (int written = 0; written < kTotal; written += kPiece)
      v.insert(v.end(), piece, piece + kPiece);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMillisecond);

}  // namespace
