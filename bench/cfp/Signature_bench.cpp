// RSA-1024 (e = 3) and P-521 ECDSA verification beside OpenSSL's with the
// same test keys and signatures.

// ECDSA_do_verify on an EC_KEY is OpenSSL's plain verification call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfp/crypto/P521Ecdsa.h"
#include "cfp/crypto/RsaKey.h"
#include "cfp/crypto/Sha2Digest.h"
#include "foundation/text/HexText.h"

namespace {

// Reads the whole file unchanged; binary mode keeps signature bytes from being altered as text. A
// file that can't be opened throws, which stops the run instead of timing an empty input.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(CRYPTO_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Trailing newlines go first, so that only digits count towards the size: 256 digits make 128
// bytes, the length of a 1024-bit modulus.
std::vector<uint8_t> HexFixture(const std::string& name) {
  auto text = Fixture(name);
  std::string hex(text.begin(), text.end());
  while (!hex.empty() && (hex.back() == '\n')) hex.pop_back();
  std::vector<uint8_t> bytes(hex.size() / 2);
  HexToBytes(bytes.data(), bytes.size(), hex);
  return bytes;
}

// The caller owns the returned key and releases it with EVP_PKEY_free. The file is closed here, as
// the key doesn't depend on it once parsed.
EVP_PKEY* PublicKey(const std::string& name) {
  std::string path = std::string(CRYPTO_FIXTURES) + "/" + name;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) throw std::runtime_error("missing fixture " + name);
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

void BM_RsaVerify(benchmark::State& state) {
  QOR_CFP::RsaKey key;
  key.SetKey(HexFixture("rsa1024_e3_modulus.hex"), 3);
  auto message = Fixture("message_1.bin");
  auto signature = Fixture("message_1_rsa_sha1.sig");
  for (auto _ : state) {
    // Takes the message itself, not its digest, which is why the OpenSSL loop below computes SHA-1
    // inside its timed part.
    bool ok = key.VerifySha1Signature(message.size(), message.data(), signature.data(),
                                      signature.size());
    // A failed check marks the row as an error, so no speed is reported for a verification that
    // was refused.
    if (!ok) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_OpenSslRsaVerify(benchmark::State& state) {
  EVP_PKEY* key = PublicKey("rsa1024_e3_pub.pem");
  auto message = Fixture("message_1.bin");
  auto signature = Fixture("message_1_rsa_sha1.sig");
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  // Must come before the padding and digest settings, which apply to an operation already begun.
  // The context is then reused for every verification, leaving this setup out of the loop.
  EVP_PKEY_verify_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(context, EVP_sha1());
  for (auto _ : state) {
    uint8_t digest[20];
    SHA1(message.data(), message.size(), digest);
    // Gives 1 for a good signature, and 0 or a negative value otherwise, so testing for nonzero
    // would let errors pass as success.
    int ok = EVP_PKEY_verify(context, signature.data(), signature.size(), digest, sizeof digest);
    if (ok != 1) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Holds the SHA-512 digest that both P-521 rows verify. It is computed once here, so unlike the
// RSA rows they time no hashing. The member initializers run before the constructor body, so the
// 64 bytes exist when the digest is written.
struct EcdsaCase {
  std::vector<uint8_t> representative = std::vector<uint8_t>(64);
  std::vector<uint8_t> der = Fixture("message_1_p521_b_sha512.der");
  EcdsaCase() {
    auto message = Fixture("message_1.bin");
    QOR_CFP::Sha512Digest(message.size(), message.data(), representative.data());
  }
};

void BM_P521Verify(benchmark::State& state) {
  EcdsaCase c;
  auto encoded = HexFixture("p521_b_point.hex");
  QOR_CFP::P521Point point;
  // Zero means success here, while P521VerifySignature below reports success as 1. Decoding the
  // point stays outside the loop.
  if (QOR_CFP::P521DecodePoint(static_cast<int32_t>(encoded.size()), encoded.data(), &point) != 0)
    state.SkipWithError("bad point");
  auto raw = HexFixture("message_1_p521_b_sha512.hex");
  QOR_CFP::P521Signature signature;
  // The decoded bytes are taken as the struct's own memory layout, so the fixture must supply at
  // least sizeof signature bytes in that layout.
  std::memcpy(&signature, raw.data(), sizeof signature);
  for (auto _ : state) {
    int32_t result = QOR_CFP::P521VerifySignature(&signature, &point, c.representative.data());
    if (result != 1) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_OpenSslP521Verify(benchmark::State& state) {
  EcdsaCase c;
  EVP_PKEY* key = PublicKey("p521_b_pub.pem");
  // A get1 call returns a reference of its own, so ecKey is freed separately from key.
  EC_KEY* ecKey = EVP_PKEY_get1_EC_KEY(key);
  // d2i_ECDSA_SIG moves the pointer it is given past the bytes it read, hence a separate variable.
  // Parsing the DER form once keeps it out of the timing.
  const uint8_t* p = c.der.data();
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(c.der.size()));
  for (auto _ : state) {
    // The 64-byte digest is 512 bits, shorter than the curve's 521-bit order, so it is used whole.
    // The result is 1 for valid, 0 for invalid and -1 for an error.
    int result = ECDSA_do_verify(c.representative.data(), 64, signature, ecKey);
    if (result != 1) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(result);
  }
  ECDSA_SIG_free(signature);
  EC_KEY_free(ecKey);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_RsaVerify);
BENCHMARK(BM_OpenSslRsaVerify);
BENCHMARK(BM_P521Verify);
BENCHMARK(BM_OpenSslP521Verify);
