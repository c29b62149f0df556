/*
 * Enciphers a flash dump as one continuous AES-128-CTR stream and builds the tagged records that
 * frame it. A session draws its key and counter when constructed; after that Encrypt advances the
 * cipher, a running SHA-1 and a byte count together, so the order of its calls decides the output.
 * FinishRecord closes the hash and belongs after the last Encrypt. The session key leaves only
 * through KeyRecord, wrapped under a device key that is kept in the device folder.
 */
#include "platform/devsim/ramloader/EncryptedDumpSession.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

// The array reference accepts just four-letter literals, and the terminating zero is dropped.
std::vector<uint8_t> Tagged(const char (&tag)[5]) {
  return {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(tag[2]),
          static_cast<uint8_t>(tag[3])};
}

void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// White space is skipped, so the newline LoadOrMakeDumpKey writes does no harm. On a bad digit the
// result is false, but the key bytes before it are already overwritten.
bool ParseHexKey(const std::string& text, DumpKey* key) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  if (digits.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    // The isxdigit checks are needed because sscanf alone would take a pair such as "5g" or "+5"
    // as 5.
    if (std::sscanf(digits.substr(2 * i, 2).c_str(), "%2x", &value) != 1 ||
        !std::isxdigit(static_cast<unsigned char>(digits[2 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[2 * i + 1])))
      return false;
    (*key)[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// RFC 3394 wrap or unwrap of one 16-byte key.
bool Wrap(bool wrap, const DumpKey& kek, const uint8_t* in, int inLength, uint8_t* out, int* outLength) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // OpenSSL refuses wrap-mode ciphers through the EVP calls unless this flag is set first.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int n = 0, tail = 0;
  // Wrapping turns 16 bytes into 24 and unwrapping reverses it. The null IV selects the standard
  // check value, so unwrapping under the wrong key fails instead of returning garbage.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr, wrap ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &n, in, inLength) == 1 && EVP_CipherFinal_ex(ctx, out + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  *outLength = n + tail;
  return ok;
}

}  // namespace

// A key file that is there but does not parse gives false and is not replaced, so records wrapped
// under the old key are not orphaned by a silent new one.
bool LoadOrMakeDumpKey(const std::filesystem::path& folder, DumpKey* key) {
  std::string text;
  if (ReadWholeFile(folder / "dump-key", &text)) return ParseHexKey(text, key);
  if (RAND_bytes(key->data(), static_cast<int>(key->size())) != 1) return false;
  std::string hex;
  char digits[3];
  for (uint8_t b : *key) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return WritePrivateFile(folder / "dump-key", hex + "\n");
}

// Both free functions accept null, so a half-failed construction is cleaned up too.
struct EncryptedDumpSession::Cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  ~Cipher() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_MD_CTX_free(sha);
  }
};

EncryptedDumpSession::EncryptedDumpSession(uint32_t total, bool raw)
    : cipher_(std::make_unique<Cipher>()), raw_(raw), total_(total) {
  // Any failed step leaves ok_ false; callers check Ok() before using the session.
  ok_ = cipher_->ctx && cipher_->sha && EVP_DigestInit_ex(cipher_->sha, EVP_sha1(), nullptr) == 1 &&
        RAND_bytes(key_, sizeof key_) == 1 && RAND_bytes(counter_, sizeof counter_) == 1 &&
        EVP_EncryptInit_ex(cipher_->ctx, EVP_aes_128_ctr(), nullptr, key_, counter_) == 1;
}

EncryptedDumpSession::~EncryptedDumpSession() { std::memset(key_, 0, sizeof key_); }

// Sends the initial counter block. Encrypt advances the cipher context's copy, not counter_, so
// this record is the same whenever it is asked for.
std::vector<uint8_t> EncryptedDumpSession::StartRecord() const {
  std::vector<uint8_t> out = Tagged("EDS1");
  AppendWord(out, total_);
  AppendWord(out, raw_ ? 1u : 0u);
  out.insert(out.end(), counter_, counter_ + sizeof counter_);
  return out;
}

// CTR needs no padding, so output and input have the same length. A failure sticks: ok_ stays
// false and later calls return nothing. Since a count of 0 also gives an empty result, callers
// tell the two apart by Ok().
std::vector<uint8_t> EncryptedDumpSession::Encrypt(const uint8_t* bytes, size_t count) {
  std::vector<uint8_t> out(count);
  int n = 0;
  if (!ok_ || (count > 0 && EVP_EncryptUpdate(cipher_->ctx, out.data(), &n, bytes, static_cast<int>(count)) != 1)) {
    ok_ = false;
    return {};
  }
  // The hash covers the enciphered bytes, so a receiver can check the stream without the key.
  EVP_DigestUpdate(cipher_->sha, out.data(), out.size());
  enciphered_ += static_cast<uint32_t>(count);
  return out;
}

std::vector<uint8_t> EncryptedDumpSession::FinishRecord() {
  std::vector<uint8_t> out = Tagged("EDF1");
  AppendWord(out, enciphered_);
  uint8_t digest[EVP_MAX_MD_SIZE] = {};
  unsigned length = 0;
  if (!ok_ || EVP_DigestFinal_ex(cipher_->sha, digest, &length) != 1) length = SHA_DIGEST_LENGTH;
  // The record is 28 bytes in every case; after a failed session the digest part is zeros.
  out.insert(out.end(), digest, digest + SHA_DIGEST_LENGTH);
  return out;
}

std::vector<uint8_t> EncryptedDumpSession::KeyRecord(const DumpKey& dumpKey) const {
  uint8_t wrapped[32];
  int length = 0;
  if (!Wrap(true, dumpKey, key_, sizeof key_, wrapped, &length) || length != 24) return {};
  std::vector<uint8_t> out = Tagged("EDK1");
  out.insert(out.end(), wrapped, wrapped + length);
  return out;
}

// 28 is the tag plus 24 wrapped bytes. The caller's key is written only once everything has
// succeeded.
bool UnwrapDumpSessionKey(const DumpKey& dumpKey, const std::vector<uint8_t>& keyRecord, uint8_t key[16]) {
  if (keyRecord.size() != 28 || std::memcmp(keyRecord.data(), "EDK1", 4) != 0) return false;
  uint8_t out[32];
  int length = 0;
  if (!Wrap(false, dumpKey, keyRecord.data() + 4, 24, out, &length) || length != 16) return false;
  std::memcpy(key, out, 16);
  return true;
}

}  // namespace devsim
