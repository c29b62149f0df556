/*
 * Lays out a RAM image in memory, signs it with a PEM key read from a path and seals it with a
 * checksum. The caller picks the key by path: the fixture key, or a foreign one generated on first
 * request and kept for the rest of the process. The order of the steps matters, because the
 * signature covers everything before its record and the checksum covers the signature as well.
 */
#include "TestImages.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace cfp_test {

namespace {
// Stores the value low byte first: 0x00010009 becomes 09 00 01 00. The caller keeps at + 4 within
// the buffer.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::string TestKeyPath() { return std::string(LOADER_SOURCE_DIR) + "/tests/cfp/crypto/fixtures/rsa1024_e3.pem"; }

std::string ForeignKeyPath() {
  // One file per process: test programs run side by side, and a shared name
  // let one read the key while another was still writing it.
  struct KeyFile {
    std::string path;
    ~KeyFile() {
      if (!path.empty()) std::remove(path.c_str());
    }
  };
  // The path is set only once the key is fully written and closed, so a failed attempt returns an
  // empty string and the next call tries again.
  static KeyFile file;
  if (!file.path.empty()) return file.path;
  std::string made = (std::filesystem::temp_directory_path() /
                      ("bootrom_foreign_key-" + std::to_string(getpid()) + ".pem")).string();
  EVP_PKEY* key = EVP_RSA_gen(1024);
  FILE* f = key ? std::fopen(made.c_str(), "w") : nullptr;
  if (f) {
    const bool written = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (std::fclose(f) == 0 && written) file.path = made;
  }
  EVP_PKEY_free(key);
  return file.path;
}

std::vector<uint8_t> SignedRamImage(uint32_t base, uint32_t length, const std::string& keyPath,
                                    uint32_t protocolVersion) {
  std::vector<uint8_t> image(length, 0);
  Put(image, 4, 0xD7D32D1Fu);
  Put(image, 8, base);
  Put(image, 12, base + 64);
  Put(image, 64, 0x00010009u);
  Put(image, 68, 128);
  Put(image, 72, protocolVersion);
  // The filler starts behind the metrics and stops 200 bytes before the end, short of the
  // signature record.
  for (size_t i = 192; i < length - 200; ++i) image[i] = static_cast<uint8_t>(i * 7);
  // With a length of 1000 the record starts at 816, the signature fills 856 to 983, and the
  // checksum sits at 996.
  const size_t record = length - 4 - 180;
  FILE* f = std::fopen(keyPath.c_str(), "r");
  EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  if (!key) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only a 128-byte signature fits the record, so a key of another size than RSA 1024 gives an
  // empty image.
  size_t sigLength = 128;
  uint8_t signature[512];
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, signature, &sigLength, image.data(), record) == 1 && sigLength == 128;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return {};
  Put(image, record + 36, 128);
  std::memcpy(&image[record + 40], signature, 128);
  Put(image, record + 168, 180);
  Put(image, record + 176, 0xD7C82D1Fu);
  Put(image, length - 4, ~static_cast<uint32_t>(crc32(0L, image.data(), length - 4)));
  return image;
}

}  // namespace cfp_test
