// Appending 10 MB in 64-byte writes: ByteStream against std::vector. The
// yardstick is a vector whose allocator wipes every block before freeing it,
// as ByteStream must; the plain vector is shown beside it.

#include "foundation/streams/ByteStream.h"

#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdint>
#include <new>
#include <vector>

namespace {

constexpr int kTotal = 10 * 1024 * 1024;
constexpr int kPiece = 64;

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) {
    explicit_bzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  bool operator==(const WipingAllocator&) const { return true; }
};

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
  for (auto _ : state) {
    std::vector<uint8_t, WipingAllocator<uint8_t>> v;
    for (int written = 0; written < kTotal; written += kPiece)
      v.insert(v.end(), piece, piece + kPiece);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_WipingVectorAppend)->Unit(benchmark::kMillisecond);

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
