/*
 * Lays out complete device images for the tests. Each Make function fills a body with a filler
 * byte, writes the header words, takes a default metrics record from the byte builders, points its
 * fields at the parts placed in the body and copies it in. OS, RAM and DSP OS images then go
 * through AddTrailer, which appends the signature records and the CRC word; application and
 * bootrom images carry no trailer. The addresses in an image are link addresses, so a part's
 * offset is its address minus the image start.
 */
#include "cfp/support/ImageGenerator.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cfp_test {

namespace {

// AppendRecord puts one of these tags in the last word of each signature record.
constexpr uint32_t kRsaTag = 0xD7C82D1F;
constexpr uint32_t kEc256Tag = 0xC6B71C0E;
constexpr uint32_t kEc512Tag = 0xB5A60BFD;

std::string Fixture(const std::string& name) { return std::string(CFP_TEST_FIXTURES) + "/" + name; }

// Only the first whitespace-delimited word of the file is decoded, two digits to a byte, and an
// odd last digit is dropped. A missing file and an empty one both end in the exception.
Bytes HexFixture(const std::string& name) {
  std::ifstream in(Fixture(name));
  std::string text;
  in >> text;
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  if (out.empty()) throw std::runtime_error("missing fixture " + name);
  return out;
}

// The caller owns the key and must release it with EVP_PKEY_free. The file is closed before the
// result is tested, so a bad key leaves no open handle.
EVP_PKEY* PrivateKey(const std::string& name) {
  FILE* file = std::fopen(Fixture(name).c_str(), "r");
  if (file == nullptr) throw std::runtime_error("missing key " + name);
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (key == nullptr) throw std::runtime_error("bad key " + name);
  return key;
}

Bytes Sign(const std::string& keyName, const EVP_MD* md, const uint8_t* data, size_t size) {
  EVP_PKEY* key = PrivateKey(keyName);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  Bytes signature;
  bool ok = EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, data, size) == 1;
  if (ok) {
    signature.resize(length);
    // The first call gave only an upper bound. DER signatures vary in length, so the vector is cut
    // to the length this second call reports.
    ok = EVP_DigestSign(ctx, signature.data(), &length, data, size) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("signing failed");
  return signature;
}

// DER (r, s) as two 68-byte little-endian numbers.
Bytes EcRecordSignature(const Bytes& der) {
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate variable.
  const uint8_t* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) throw std::runtime_error("bad DER signature");
  Bytes out(136, 0);
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  // A P-521 number needs 66 bytes, so the top two of each 68 are zero padding. r and s belong to
  // sig and must be copied out before it is freed.
  BN_bn2lebinpad(r, out.data(), 68);
  BN_bn2lebinpad(s, out.data() + 68, 68);
  ECDSA_SIG_free(sig);
  return out;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Within a record, the word is at 32, the field size at 36, the signature from 40, the length 12
// bytes before the end and the tag in the last 4. The signature field ends exactly where the
// length word starts: 40 + 136 = 188 - 12 and 40 + 128 = 180 - 12. A signature must not be longer
// than the field; an empty one leaves it 0xFF.
void AppendRecord(Bytes& image, uint32_t length, uint32_t tag, uint32_t word, const Bytes& signature,
                  size_t field) {
  const size_t at = image.size();
  image.resize(at + length, 0);
  Put32(image, at + 32, word);
  Put32(image, at + 36, static_cast<uint32_t>(field));
  std::memset(&image[at + 40], 0xFF, field);
  if (!signature.empty()) std::memcpy(&image[at + 40], signature.data(), signature.size());
  Put32(image, at + length - 12, length);
  Put32(image, at + length - 4, tag);
}

}  // namespace

QOR_CFP::ImageKeySet TestKeySet() {
  QOR_CFP::ImageKeySet keys;
  keys.rsaModulus = HexFixture("rsa1024_e3_modulus.hex");
  keys.rsaExponent = 3;
  keys.ec521Sha256Point = HexFixture("p521_a_point.hex");
  keys.ec521Sha512Point = HexFixture("p521_b_point.hex");
  return keys;
}

std::string TestKeyFileText(const std::string& set) {
  auto hex = [](const Bytes& b) {
    std::ostringstream out;
    for (uint8_t byte : b) {
      static const char* digits = "0123456789abcdef";
      out << digits[byte >> 4] << digits[byte & 15];
    }
    return out.str();
  };
  const QOR_CFP::ImageKeySet keys = TestKeySet();
  // The exponent is written out as 03 here, so it has to change together with rsaExponent in
  // TestKeySet.
  return "# test keys\n" + set + " rsa-modulus " + hex(keys.rsaModulus) + "\n" + set + " rsa-exponent 03\n" + set +
         " ec521-sha256 " + hex(keys.ec521Sha256Point) + "\n" + set + " ec521-sha512 " + hex(keys.ec521Sha512Point) +
         "\n";
}

// These lengths must match the records AddTrailer appends, because the Make functions subtract
// them to size the body. All three records and the CRC take 560 bytes.
size_t TrailerSize(const Trailer& t) {
  return (t.ec512 ? 188 : 0) + (t.ec256 ? 188 : 0) + (t.rsa ? 180 : 0) + 4;
}

// Each signature covers everything ahead of its own record, earlier records included, so the order
// matters. A 7632-byte body is signed over 7632 bytes for EC-512, 7820 for EC-256 and 8008 for
// RSA; the CRC then covers 8188 of the final 8192 bytes.
Bytes AddTrailer(const Bytes& body, const Trailer& t) {
  Bytes image = body;
  if (t.ec512) {
    Bytes sig = t.signEc512 ? EcRecordSignature(Sign("p521_b.pem", EVP_sha512(), image.data(), image.size())) : Bytes{};
    AppendRecord(image, 188, kEc512Tag, t.recordWord, sig, 136);
  }
  if (t.ec256) {
    Bytes sig = t.signEc256 ? EcRecordSignature(Sign("p521_a.pem", EVP_sha256(), image.data(), image.size())) : Bytes{};
    AppendRecord(image, 188, kEc256Tag, t.recordWord, sig, 136);
  }
  if (t.rsa) {
    Bytes sig = t.signRsa ? Sign("rsa1024_e3.pem", EVP_sha1(), image.data(), image.size()) : Bytes{};
    AppendRecord(image, 180, kRsaTag, t.recordWord, sig, 128);
  }
  image.resize(image.size() + 4);
  FixCrc(image);
  return image;
}

// Call this after changing bytes of a finished image, which must hold at least 4 bytes. It renews
// only the CRC, not the signatures.
void FixCrc(Bytes& image) {
  Put32(image, image.size() - 4, ZlibCrc32(image.data(), image.size() - 4));
}

// The size must be at least 0xB0, since 112 bytes of metrics are copied to 0x40.
Bytes MakeAppImage(uint32_t start, uint32_t size) {
  Bytes app(size, 0xA5);
  Put32(app, 0, 0xD7CC2D1F);
  Put32(app, 4, start);
  Put32(app, 8, start + 0x40);
  Record metrics = AppMetrics(0x10007);
  metrics.U32(8, start).U32(12, start + size);
  std::memcpy(&app[0x40], metrics.data(), metrics.size());
  return app;
}

Bytes MakeOsImage(const OsImageSpec& spec) {
  const size_t bodySize = spec.size - TrailerSize(spec.trailer);
  // The required size is the end of the furthest part asked for. With the default spec that is the
  // application, 0x800 + 0x400 = 3072 bytes.
  size_t needed = 0x100 + 460;
  if (spec.kernel) needed = std::max<size_t>(needed, 0x400 + 124);
  if (spec.svNumber) needed = std::max<size_t>(needed, 0x4F2);
  if (spec.ldr) needed = std::max<size_t>(needed, 0x500 + 36);
  if (spec.codeSignatures >= 0) needed = std::max<size_t>(needed, 0x600 + 8 * (spec.codeSignatures + 1));
  if (spec.appOffset != 0) needed = std::max<size_t>(needed, spec.appOffset + 0x400);
  // The first test is needed because the unsigned subtraction for bodySize wraps to a huge value
  // when the image is smaller than its trailer.
  if (spec.size < TrailerSize(spec.trailer) || bodySize < needed)
    throw std::invalid_argument("OS image too small for its layout");
  Bytes body(bodySize, 0x5A);
  const uint32_t s = spec.start;
  constexpr uint32_t kMetrics = 0x100;
  Put32(body, 32, 0xD7A82D1F);
  Put32(body, 36, s);
  Put32(body, 40, s + kMetrics);
  // The record stays separate while the parts below fill in their addresses, and is copied into
  // the body only after the last of them.
  Record metrics = OsMetrics(spec.version, spec.hardwareId);
  metrics.U32(8, s).U32(12, s + spec.size);
  if (spec.version >= 0x30001) metrics.U32(156, 0xC3D0E193);
  if (spec.kernel) {
    metrics.U32(168, s + 0x400);
    Record kernel = KernelMetrics(0x10000, spec.hardwareId);
    std::memcpy(&body[0x400], kernel.data(), kernel.size());
  }
  if (spec.svNumber) {
    metrics.U32(192, s + 0x4F0);
    body[0x4F0] = 4;
    body[0x4F1] = 2;
  }
  if (spec.appOffset != 0) {
    // The bias moves only the stated address; the application itself stays at appOffset, so a test
    // can make the two disagree.
    metrics.U32(136, s + spec.appOffset + spec.appAddressBias);
    Bytes app = MakeAppImage(s + spec.appOffset, 0x400);
    std::memcpy(&body[spec.appOffset], app.data(), app.size());
  }
  if (spec.ldr) {
    // Two blocks: 6 data bytes (padded to 16 bytes), then a last block
    // without data (flags 0x8001, 10 bytes padded to 12).
    constexpr uint32_t kList = 0x500;
    metrics.U32(208, s + kList);
    // The stated total counts the two blocks, 16 + 12 = 28, and not the 8 bytes before them. The 6
    // data bytes at 18 to 23 keep the body's filler.
    Put32(body, kList + 4, static_cast<uint32_t>(28 + spec.ldrTotalDelta));
    Put32(body, kList + 8, 0xFF800000);
    Put32(body, kList + 12, 6);
    body[kList + 16] = 0x00;
    body[kList + 17] = 0x00;
    Put32(body, kList + 24, 0xFF800100);
    Put32(body, kList + 28, 0);
    body[kList + 32] = 0x01;
    body[kList + 33] = 0x80;
  }
  if (spec.codeSignatures >= 0) {
    constexpr uint32_t kTable = 0x600;
    metrics.U32(240, s + kTable);
    // Each entry is a number and an address: the third holds 0x102 and start + 0x720. A count of 0
    // leaves just the end word.
    for (int i = 0; i < spec.codeSignatures; ++i) {
      Put32(body, kTable + 8 * i, 0x100 + i);
      Put32(body, kTable + 8 * i + 4, s + 0x700 + 0x10 * i);
    }
    Put32(body, kTable + 8 * spec.codeSignatures, 0x7FFFFFFF);
  }
  // Older versions keep the 0xFFFFFFFF that OsMetrics put at 172.
  if (spec.version >= 0x30004) metrics.U32(172, spec.companionVersion);
  if (spec.version >= 0x30009) metrics.U32(200, spec.radioCode);
  std::memcpy(&body[kMetrics], metrics.data(), metrics.size());
  return AddTrailer(body, spec.trailer);
}

// The block starts at 0x100 of 4096 bytes, so the metrics may be at most 3840 bytes long.
Bytes MakeBootromImage(const Record& metrics) {
  Bytes image(4096, 0xEE);
  Put32(image, 32, 0xD7B02D1F);
  Put32(image, 36, 0x1000);
  Put32(image, 40, 0x1100);
  std::memcpy(image.data() + 0x100, metrics.data(), metrics.size());
  return image;
}

Bytes MakeDspOsImage(const DspOsImageSpec& spec) {
  Record r(spec.bodySize);
  r.U32(12, 0xD7582D1F).U32(16, spec.start).U32(20, spec.start + kDspOsSize);
  Record metrics = DspOsMetrics(spec.metricsVersion);
  metrics.U32(12, spec.start + spec.kernelOffset).U32(28, spec.overflowStart).U32(32, spec.overflowEnd);
  for (size_t i = 0; i < metrics.size(); ++i) r.U8(kDspOsSize + i, metrics.data()[i]);
  const Record kernel = KernelMetrics(0x10000, spec.hardwareId);
  // The kernel record is cut at bodySize instead of extending the body, so a small body gives an
  // image with incomplete kernel metrics.
  for (size_t i = 0; i < kernel.size() && spec.kernelOffset + i < spec.bodySize; ++i)
    r.U8(spec.kernelOffset + i, kernel.data()[i]);
  return AddTrailer(r.bytes(), Trailer{});
}

// The body must be at least 0xC0 bytes, as 128 bytes of metrics go to 0x40; the default size
// leaves 2048 - 184 = 1864.
Bytes MakeRamImage(const RamImageSpec& spec) {
  Bytes body(spec.size - TrailerSize(spec.trailer), 0x3C);
  Put32(body, 4, 0xD7D32D1F);
  Put32(body, 8, spec.loadAddress);
  Put32(body, 12, spec.loadAddress + 0x40);
  Record metrics = RamImageMetricsRecord(spec.format);
  metrics.U32(12, spec.type).U32(16, spec.transport).U32(32, spec.flags);
  std::memcpy(&body[0x40], metrics.data(), metrics.size());
  return AddTrailer(body, spec.trailer);
}

}  // namespace cfp_test
