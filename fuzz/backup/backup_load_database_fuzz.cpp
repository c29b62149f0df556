// Reads arbitrary bytes as a backup file. The first byte chooses the form:
// 0 a plain file; 1 a protected file as given; 2 the rest as the image
// inside a protected file whose check value is right, so the image parser
// is reached through the cipher.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backup/file/DeviceDatabaseSerialize.h"
#include "cfp/crypto/HmacSha1.h"
#include "foundation/digest/Crc.h"

namespace {

constexpr char kProtected[] = "Corvanthessilaine Backup/Restore File Encryption\n";

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Wrap(const uint8_t* image, size_t size) {
  std::vector<uint8_t> body;
  Put32(body, UpdateCrc32(0, image, static_cast<uint32_t>(size)));
  Put32(body, static_cast<uint32_t>(size));
  body.insert(body.end(), image, image + size);
  while (body.size() % 16) body.push_back(0);
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t key[32];
  QOR_CFP::Pbkdf2HmacSha1("pw", 2, salt, 8, 1, key, 32);
  const uint8_t iv[16] = {};
  std::vector<uint8_t> out(kProtected, kProtected + 49);
  Put32(out, 8);
  out.insert(out.end(), salt, salt + 8);
  std::vector<uint8_t> cipher(body.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, cipher.data(), &n, body.data(), static_cast<int>(body.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  std::vector<uint8_t> file;
  if (mode == 2) {
    file = Wrap(data + 1, size - 1);
  } else {
    if (mode == 1) file.assign(kProtected, kProtected + 49);
    file.insert(file.end(), data + 1, data + size);
  }
  char path[] = "/tmp/backup-load-fuzzXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) abort();
  if (!file.empty() && write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) abort();
  close(fd);

  IDeviceDatabaseSerialize* serialize = nullptr;
  create_device_database_serialize(&serialize);
  IDeviceDatabases* out = nullptr;
  const int32_t rc = serialize->load_database(path, &out, mode == 0 ? nullptr : "pw");
  unlink(path);
  if ((rc == 0) != (out != nullptr)) abort();
  if (out) {
    // Walk what was read, so every record is touched.
    int32_t total = 0;
    for (uint32_t i = 0; i < out->get_count(); ++i) {
      IDeviceDatabase* db = nullptr;
      out->get_database(i, &db);
      total += db->get_records_size();
      db->Release();
    }
    if (total < 0) abort();
    out->Release();
  }
  serialize->Release();
  return 0;
}
