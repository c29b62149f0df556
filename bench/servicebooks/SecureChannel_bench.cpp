// Both sides of one secure-channel exchange (two channels made, keyed both
// ways, one message each way) beside four OpenSSL P-521 key derivations,
// the elliptic-curve work such an exchange cannot avoid.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "servicebooks/secure/SecureChannel.h"

namespace {

// Sets the cost of a full exchange against bare P-521 derivations. Both channels are made afresh
// in every iteration, so their set-up is timed, while the yardstick generates its two key pairs
// once, before its loop.
const uint8_t kSecret[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                             2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

void BM_SecureChannelExchange(benchmark::State& state) {
  const char text[] = "open sesame";
  for (auto _ : state) {
    auto initiator = CreateSecureChannelInitiator(kSecret, sizeof kSecret);
    auto responder = CreateSecureChannelResponder(kSecret, sizeof kSecret);
    uint32_t length = 0;
    // The public keys cross in both directions before the message is encoded; key and length are
    // reused for the second crossing.
    const uint8_t* key = initiator->GetPublicKey(&length);
    responder->SetPeerPublicKey(key, length);
    key = responder->GetPublicKey(&length);
    initiator->SetPeerPublicKey(key, length);
    uint32_t encodedLength = 0, decodedLength = 0;
    // sizeof text counts the terminating zero, so the message is the 11 characters without it.
    auto encoded = responder->Encode(reinterpret_cast<const uint8_t*>(text), sizeof text - 1, &encodedLength);
    auto decoded = initiator->Decode(encoded.get(), encodedLength, &decodedLength);
    benchmark::DoNotOptimize(decoded.get());
  }
}

void BM_OpenSslFourP521Derives(benchmark::State& state) {
  EVP_PKEY* a = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
  EVP_PKEY* b = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
  // A P-521 shared secret is one 521-bit coordinate, which rounds up to 66 bytes.
  std::vector<uint8_t> secret(66);
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      // Even rounds derive with a against b's public key, odd rounds the reverse.
      EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(i % 2 ? a : b, nullptr);
      // The derive call overwrites length with the size it wrote, so it starts from the buffer's
      // capacity each time.
      size_t length = secret.size();
      EVP_PKEY_derive_init(context);
      EVP_PKEY_derive_set_peer(context, i % 2 ? b : a);
      EVP_PKEY_derive(context, secret.data(), &length);
      EVP_PKEY_CTX_free(context);
    }
    benchmark::DoNotOptimize(secret.data());
  }
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

}  // namespace

BENCHMARK(BM_SecureChannelExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslFourP521Derives)->Unit(benchmark::kMicrosecond);
