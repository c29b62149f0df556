/*
 * Builds test files in two layers as byte vectors. Image lays out plain content with the
 * low-byte-first Append helpers; Protect puts such a vector, or any other bytes, behind an
 * extended header line, a salt and AES-256-CBC ciphertext. Both copy the start of kHeader, cut at
 * different places.
 */
#pragma once
// Backup file images of a test's choosing: hex bytes, plain images with
// their names, and a protected file around an image (OpenSSL as the
// cipher, the check value good or not).

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cfp/crypto/HmacSha1.h"
#include "foundation/digest/Crc.h"

namespace backup_test {

using Bytes = std::vector<uint8_t>;

// 38 characters before the terminating zero. Image copies all 38; Protect copies 37, dropping the
// newline so that its tail continues the line. A new text needs both numbers changed.
inline constexpr char kHeader[] = "Corvanthessilaine Backup/Restore File\n";

inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // An odd last digit is dropped, and a prefix's 0 counts as a digit: "0x4F" leaves 04F and yields
  // only 04.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A protected file around an image of our choosing.
inline Bytes Protect(const Bytes& image, const char* password, bool goodCrc = true) {
  Bytes body;
  Append32(body, goodCrc ? UpdateCrc32(0, image.data(), static_cast<uint32_t>(image.size())) : 1);
  Append32(body, static_cast<uint32_t>(image.size()));
  body.insert(body.end(), image.begin(), image.end());
  while (body.size() % 16) body.push_back(0);
  const uint8_t salt[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  uint8_t key[32];
  QOR_CFP::Pbkdf2HmacSha1(password, static_cast<int32_t>(std::strlen(password)), salt, 8, 1, key, 32);
  const uint8_t iv[16] = {};
  Bytes out(kHeader, kHeader + 37);
  const std::string tail = " Encryption\n";
  out.insert(out.end(), tail.begin(), tail.end());
  Append32(out, 8);
  out.insert(out.end(), salt, salt + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  // The body is already a multiple of 16, so without cipher padding the update call writes exactly
  // body.size() bytes and no final call is needed. A 50-byte image gives 4 + 4 + 50 = 58, filled
  // to 64.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes cipher(body.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, cipher.data(), &n, body.data(), static_cast<int>(body.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

inline Bytes Image(uint16_t version, std::initializer_list<std::string> names, const Bytes& rest = {}) {
  Bytes b(kHeader, kHeader + 38);
  Append16(b, version);
  Append16(b, static_cast<uint16_t>(names.size()));
  for (const std::string& n : names) {
    // The stored length counts the closing zero: "Memo" becomes 05 00, four letters, 00.
    Append16(b, static_cast<uint16_t>(n.size() + 1));
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
  }
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

}  // namespace backup_test
