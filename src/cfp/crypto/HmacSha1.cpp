/*
 * Computes HMAC-SHA1 over a message fed in pieces, and derives keys from a password by chaining
 * those HMACs. The constructor turns the key into two padded blocks, Reset hashes the inner one,
 * Update adds message bytes, and Final wraps the inner digest with the outer block. Since Final
 * ends in a Reset, one object serves a whole PBKDF2 run with the same key.
 */
#include "cfp/crypto/HmacSha1.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace QOR_CFP {
namespace {

constexpr int kBlockSize = 64;
constexpr int kDigestSize = 20;

}  // namespace

HMACSHA1::HMACSHA1(const void* key, int32_t keyLength)
    : context_(std::make_unique<Sha1Context>()),
      innerKey_(std::make_unique<uint8_t[]>(kBlockSize)),
      outerKey_(std::make_unique<uint8_t[]>(kBlockSize)) {
  uint8_t block[kBlockSize] = {};
  // Keys over 64 bytes shrink to their 20-byte digest, so a 65-byte key leaves 44 zero bytes in
  // the block; a 64-byte key is used as it is.
  if (key && keyLength > kBlockSize)
    ComputeSHA1(key, static_cast<size_t>(keyLength), block);
  else if (key && keyLength > 0)
    std::memcpy(block, key, static_cast<size_t>(keyLength));
  for (int i = 0; i < kBlockSize; ++i) {
    innerKey_[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    outerKey_[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
  }
  explicit_bzero(block, sizeof block);
  Reset();
}

HMACSHA1::~HMACSHA1() {
  explicit_bzero(innerKey_.get(), kBlockSize);
  explicit_bzero(outerKey_.get(), kBlockSize);
  explicit_bzero(context_.get(), sizeof(Sha1Context));
}

void HMACSHA1::Reset() {
  Sha1Init(context_.get());
  Sha1Update(context_.get(), innerKey_.get(), kBlockSize);
}

void HMACSHA1::Update(const void* data, int32_t length) {
  Sha1Update(context_.get(), data, length);
}

void HMACSHA1::Final(uint8_t* digest) {
  uint8_t inner[kDigestSize];
  Sha1Final(context_.get(), inner);
  Sha1Update(context_.get(), outerKey_.get(), kBlockSize);
  Sha1Update(context_.get(), inner, kDigestSize);
  Sha1Final(context_.get(), digest);
  explicit_bzero(inner, sizeof inner);
  Reset();
}

void Pbkdf2HmacSha1(const void* password, int32_t passwordLength, const void* salt,
                    int32_t saltLength, int32_t iterations, uint8_t* key, int32_t keyLength) {
  if (!key || keyLength <= 0) return;
  HMACSHA1 hmac(password, passwordLength);
  auto u = std::make_unique<uint8_t[]>(kDigestSize);
  auto block = std::make_unique<uint8_t[]>(kDigestSize);
  int32_t written = 0;
  for (uint32_t index = 1; written < keyLength; ++index) {
    const uint8_t counter[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                                static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    if (salt && saltLength > 0) hmac.Update(salt, saltLength);
    hmac.Update(counter, 4);
    hmac.Final(u.get());
    std::memcpy(block.get(), u.get(), kDigestSize);
    // U1 is already in block, so the count starts at 2; each U is the HMAC of the one before and
    // is XORed in.
    for (int32_t j = 2; j <= iterations; ++j) {
      hmac.Update(u.get(), kDigestSize);
      hmac.Final(u.get());
      for (int i = 0; i < kDigestSize; ++i) block[i] ^= u[i];
    }
    // The last block may be cut: keyLength 50 takes 20, 20 and 10 bytes.
    int32_t take = std::min(kDigestSize, keyLength - written);
    std::memcpy(key + written, block.get(), static_cast<size_t>(take));
    written += take;
  }
  explicit_bzero(u.get(), kDigestSize);
  explicit_bzero(block.get(), kDigestSize);
}

}  // namespace QOR_CFP
