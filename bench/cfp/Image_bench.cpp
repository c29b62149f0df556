// Full verification of a 64 MiB signed image (SHA-1, SHA-256 and SHA-512
// of its bytes and the three signature checks) beside OpenSSL doing the same
// work, and the raw NAND writer beside fwrite of the same output size.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/images/signed/SignedFileImage.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/support/ImageGenerator.h"

namespace {

using namespace QOR_CFP;

// Two pairs of benchmarks, each setting the engine's work beside a plain library doing comparable
// work. Each pair's input is built once, on first use and ahead of the timed loop. The OpenSSL
// side finds the signature records at fixed distances from the end of the image, so it depends on
// the trailer layout that AddTrailer produces. The two file writers share one path and each
// removes the file when done.
constexpr size_t kImageSize = 64u << 20;

const cfp_test::Bytes& SignedImage() {
  static const cfp_test::Bytes image = [] {
    // The body is short by the trailer's size, so the signed image comes to exactly 64 MiB.
    cfp_test::Bytes body(kImageSize - cfp_test::TrailerSize(cfp_test::Trailer::AllThree()));
    // The 256-byte pattern shifts by one every 4 KiB: byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    return cfp_test::AddTrailer(body, cfp_test::Trailer::AllThree());
  }();
  return image;
}

EVP_PKEY* PublicKey(const std::string& name) {
  // A missing file throws, while a file that holds no readable key gives null. The caller owns the
  // key and frees it with EVP_PKEY_free.
  FILE* file = std::fopen((std::string(CFP_TEST_FIXTURES) + "/" + name).c_str(), "r");
  if (file == nullptr) throw std::runtime_error("missing " + name);
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

void BM_VerifySignatureAll(benchmark::State& state) {
  // Replaces the default keys before the image is loaded, so the signatures are checked against
  // the test keys.
  ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());
  const cfp_test::Bytes& bytes = SignedImage();
  SignedFileImage image;
  if (image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) state.SkipWithError("load");
  for (auto _ : state)
    if (image.VerifySignature(All, false) != 0) state.SkipWithError("verify");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VerifySignatureAll)->Unit(benchmark::kMillisecond);

// Yardstick: OpenSSL digests the same signed ranges and checks the three
// signatures.
void BM_OpenSslVerifyAll(benchmark::State& state) {
  const cfp_test::Bytes& bytes = SignedImage();
  // Each signature covers everything ahead of its own record, so the RSA one also covers both
  // ECDSA records. With 67,108,864 bytes the records start at 67,108,680, 67,108,492 and
  // 67,108,304.
  const size_t rsaAt = bytes.size() - 184, ec256At = rsaAt - 188, ec512At = ec256At - 188;
  EVP_PKEY* rsa = PublicKey("rsa1024_e3_pub.pem");
  EVP_PKEY* a = PublicKey("p521_a_pub.pem");
  EVP_PKEY* b = PublicKey("p521_b_pub.pem");
  // OpenSSL wants DER ECDSA signatures: convert the records' (r, s).
  auto der = [&](size_t record) {
    // Both numbers are little-endian, 68 bytes each, r at 40 and s at 108. ECDSA_SIG_set0 takes
    // ownership of them, so freeing sig frees them too; out is allocated by i2d_ECDSA_SIG and
    // freed separately.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_lebin2bn(bytes.data() + record + 40, 68, nullptr);
    BIGNUM* s = BN_lebin2bn(bytes.data() + record + 108, 68, nullptr);
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &out);
    std::vector<uint8_t> v(out, out + n);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    return v;
  };
  // Converted ahead of the loop, so the conversion is not timed.
  const std::vector<uint8_t> sig256 = der(ec256At), sig512 = der(ec512At);
  auto verify = [](EVP_PKEY* key, const EVP_MD* md, const uint8_t* sig, size_t sigLength, const uint8_t* data,
                   size_t size) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // OpenSSL can return a negative value on error, so only a result of exactly 1 counts as
    // success.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, sig, sigLength, data, size) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  for (auto _ : state) {
    bool ok = verify(rsa, EVP_sha1(), bytes.data() + rsaAt + 40, 128, bytes.data(), rsaAt);
    // The call stands left of the && so that it runs even after an earlier failure, keeping the
    // work per pass the same.
    ok = verify(a, EVP_sha256(), sig256.data(), sig256.size(), bytes.data(), ec256At) && ok;
    ok = verify(b, EVP_sha512(), sig512.data(), sig512.size(), bytes.data(), ec512At) && ok;
    if (!ok) state.SkipWithError("OpenSSL verify");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  EVP_PKEY_free(rsa);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}
BENCHMARK(BM_OpenSslVerifyAll)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& NandData() {
  // Half the blocks blank, alternating.
  static const std::vector<uint8_t> data = [] {
    const size_t block = 64 * 2048;
    std::vector<uint8_t> d(kImageSize, 0xFF);
    // Steps two blocks at a time: of the 512 blocks, the 256 even ones are filled and the odd ones
    // stay 0xFF.
    for (size_t at = 0; at < d.size(); at += 2 * block)
      for (size_t i = 0; i < block; ++i) d[at + i] = static_cast<uint8_t>(i * 7);
    return d;
  }();
  return data;
}

// The process id keeps runs at the same time from writing to one file.
std::string NandPath() { return "/tmp/image_bench_" + std::to_string(::getpid()) + ".nand"; }

void BM_SaveNandImage(benchmark::State& state) {
  const std::vector<uint8_t>& data = NandData();
  FileImage image;
  image.SetSpareInterleaved(state.range(0) != 0);
  const std::string path = NandPath();
  for (auto _ : state)
    if (image.WriteNandImage(path.c_str(), data.data(), static_cast<uint32_t>(data.size()), false,
                             NandTarget{0xA1EC, false, 0}, nullptr) != 0)
      state.SkipWithError("write");
  ::unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SaveNandImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Yardstick: fwrite of the same output size in 1 MiB blocks.
void BM_FwriteSameSize(benchmark::State& state) {
  // 32,768 pages of 2,048 data and 64 spare bytes: 69,206,016 bytes, or 66 writes of 1 MiB.
  const size_t size = kImageSize / 2048 * (2048 + 64);
  std::vector<uint8_t> block(1 << 20, 0x5A);
  const std::string path = NandPath();
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    for (size_t done = 0; done < size; done += block.size())
      std::fwrite(block.data(), 1, std::min(block.size(), size - done), file);
    // Closing inside the loop makes flushing stdio's buffer part of the measured time.
    std::fclose(file);
  }
  ::unlink(path.c_str());
  // Counts the 64 MiB of page data without the spare bytes, as BM_SaveNandImage does, so the two
  // rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}
BENCHMARK(BM_FwriteSameSize)->Unit(benchmark::kMillisecond);

}  // namespace
