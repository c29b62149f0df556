// SHA-1 and HMAC-SHA1 of the foundation library beside OpenSSL's, on
// 64 B, 4 KiB and 1 MiB messages.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <vector>

#include "../PairedCalls.h"
#include "foundation/digest/Sha1Digest.h"

namespace {

// Hashes one message per iteration with the library's SHA-1 and HMAC-SHA1 and with OpenSSL's, and
// reports bytes per second. Message builds the input before the timed loop, so filling it is not
// measured. Its bytes follow a fixed formula (7, 138, 13, ... modulo 256), which gives both sides
// identical data in every run. The single benchmarks time one side each, while the paired ones
// hand both calls to bench::RunPairedCalls.
std::vector<uint8_t> Message(size_t size) {
  std::vector<uint8_t> message(size);
  for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 131 + 7);
  return message;
}

const uint8_t kKey[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void BM_Sha1(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  for (auto _ : state) {
    Sha1WithPrefix(message.data(), message.size(), digest, sizeof digest);
    // Makes the compiler treat the digest as used, so it can't drop the hashing whose result is
    // never read.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha1(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  for (auto _ : state) {
    SHA1(message.data(), message.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HmacSha1(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  for (auto _ : state) {
    HmacSha1Digest(message.data(), message.size(), kKey, sizeof kKey, digest, sizeof digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslHmacSha1(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  // HMAC stores the length of its result here, 20 for SHA-1, which is exactly what digest holds.
  unsigned int length = 0;
  for (auto _ : state) {
    HMAC(EVP_sha1(), kKey, sizeof kKey, message.data(), message.size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Ours and OpenSSL's in turns, call by call ("speed_ratio" above 1: ours
// is faster).
void BM_Sha1BesideOpenSsl(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  // Both callables capture the same message and digest by reference, so they read the same memory
  // and must not run at the same time.
  bench::RunPairedCalls(
      state,
      [&] {
        Sha1WithPrefix(message.data(), message.size(), digest, sizeof digest);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        SHA1(message.data(), message.size(), digest);
        benchmark::DoNotOptimize(digest);
      });
}

void BM_HmacSha1BesideOpenSsl(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[20];
  unsigned int length = 0;
  bench::RunPairedCalls(
      state,
      [&] {
        HmacSha1Digest(message.data(), message.size(), kKey, sizeof kKey, digest, sizeof digest);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        HMAC(EVP_sha1(), kKey, sizeof kKey, message.data(), message.size(), digest, &length);
        benchmark::DoNotOptimize(digest);
      });
}

}  // namespace

// Each Arg arrives as state.range(0). With 64 bytes the padding needs a second SHA-1 block, so
// half the work is padding; with 4096 it is one block in 65.
BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha1)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_HmacSha1)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslHmacSha1)->Arg(64)->Arg(4096)->Arg(1 << 20);
// At 1 MiB (16,384 blocks) the fixed cost of a call hardly counts, so the ratio reflects the block
// function.
BENCHMARK(BM_Sha1BesideOpenSsl)->Arg(1 << 20)->MinTime(2.0);
BENCHMARK(BM_HmacSha1BesideOpenSsl)->Arg(1 << 20)->MinTime(2.0);
