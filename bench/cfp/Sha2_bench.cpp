// SHA-256 (CPU instructions and portable code) and SHA-512 beside
// OpenSSL's EVP digests, on 64 B, 4 KiB and 1 MiB messages.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "../PairedCalls.h"
#include "cfp/crypto/Sha2Digest.h"

namespace {

// Byte i is (i * 131 + 7) mod 256: 7, 138, 13, and so on. As 131 is odd, the pattern passes
// through all 256 byte values before it repeats, and each benchmark of one size hashes the same
// bytes.
std::vector<uint8_t> Message(size_t size) {
  std::vector<uint8_t> message(size);
  for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 131 + 7);
  return message;
}

// Shared by the accelerated and the portable row. The switch is set through a free function and
// outlasts the call, so it goes back to true after the loop: BM_Sha512Context and
// BM_Sha256BesideOpenSsl don't set it themselves and would otherwise run in whatever mode the
// previous row left.
void RunSha256(benchmark::State& state, bool hardware) {
  QOR_CFP::SetSha2AccelerationEnabled(hardware);
  auto message = Message(static_cast<size_t>(state.range(0)));
  QOR_CFP::Sha256Context context;
  uint8_t digest[32];
  for (auto _ : state) {
    // The length is passed as int32_t, so a message size registered below must stay under 2 GiB;
    // the largest now is 1 MiB.
    QOR_CFP::Sha256Digest(&context, message.data(), static_cast<int32_t>(message.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  QOR_CFP::SetSha2AccelerationEnabled(true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256(benchmark::State& state) { RunSha256(state, true); }
void BM_Sha256Portable(benchmark::State& state) { RunSha256(state, false); }

// The 64-byte buffer fits the longer of the two digests; SHA-256 fills only its first 32 bytes.
void RunOpenSsl(benchmark::State& state, const EVP_MD* md) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[64];
  unsigned int size = 0;
  for (auto _ : state) {
    // One call sets up a digest context, hashes and finishes, so that setup is part of the time
    // and weighs most on the 64-byte message.
    EVP_Digest(message.data(), message.size(), digest, &size, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha256(benchmark::State& state) { RunOpenSsl(state, EVP_sha256()); }
void BM_OpenSslSha512(benchmark::State& state) { RunOpenSsl(state, EVP_sha512()); }

// Uses the same switch as RunSha256, and restores it for the same reason. Note that Sha512Digest
// takes the length before the data, the other way round from Sha256Digest.
void RunSha512(benchmark::State& state, bool vector) {
  QOR_CFP::SetSha2AccelerationEnabled(vector);
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[64];
  for (auto _ : state) {
    QOR_CFP::Sha512Digest(message.size(), message.data(), digest);
    benchmark::DoNotOptimize(digest);
  }
  QOR_CFP::SetSha2AccelerationEnabled(true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha512(benchmark::State& state) { RunSha512(state, true); }
void BM_Sha512Portable(benchmark::State& state) { RunSha512(state, false); }

// The whole message in 4096-byte updates, as a file is hashed while read.
void BM_Sha512Context(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  uint8_t digest[64];
  QOR_CFP::Sha512Context context;
  for (auto _ : state) {
    // The context is reused, so each pass has to start it afresh before the first update.
    QOR_CFP::Sha512Init(&context);
    for (size_t at = 0; at < message.size(); at += 4096) {
      // The last piece is whatever remains: 5000 bytes would go as 4096 and 904. Both registered
      // sizes divide evenly, into 1 and 256 updates.
      const size_t piece = std::min<size_t>(4096, message.size() - at);
      QOR_CFP::Sha512Update(&context, message.data() + at, static_cast<int32_t>(piece));
    }
    QOR_CFP::Sha512Final(&context, digest, 1);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Ours (with the CPU's instructions where it has them) and OpenSSL's in
// turns, call by call ("speed_ratio" above 1: ours is faster).
void BM_Sha256BesideOpenSsl(benchmark::State& state) {
  auto message = Message(static_cast<size_t>(state.range(0)));
  QOR_CFP::Sha256Context context;
  uint8_t digest[32];
  unsigned int size = 0;
  // Both callables capture by reference and write the same digest buffer, so they must run one
  // after the other, not at once.
  bench::RunPairedCalls(
      state,
      [&] {
        QOR_CFP::Sha256Digest(&context, message.data(), static_cast<int32_t>(message.size()), digest);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        EVP_Digest(message.data(), message.size(), digest, &size, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
      });
}

}  // namespace

BENCHMARK(BM_Sha256)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha256Portable)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha256)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha512)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha512Portable)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha512)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha512Context)->Arg(4096)->Arg(1 << 20);
// Runs for at least two seconds, to gather many pairs of calls on the 1 MiB message.
BENCHMARK(BM_Sha256BesideOpenSsl)->Arg(1 << 20)->MinTime(2.0);
