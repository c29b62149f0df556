#pragma once
// HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 2898).

#include <cstdint>
#include <memory>

#include "cfp/crypto/Sha1Context.h"

namespace QOR_CFP {

class HMACSHA1 {
 public:
  // A null key or a length of 0 or less is the empty key.
  HMACSHA1(const void* key, int32_t keyLength);
  virtual ~HMACSHA1();
  HMACSHA1(const HMACSHA1&) = delete;
  HMACSHA1& operator=(const HMACSHA1&) = delete;

  // Adds message bytes; null data or a negative length adds nothing.
  void Update(const void* data, int32_t length);
  // Writes the 20-byte HMAC of the message so far and starts a new message
  // with the same key.
  void Final(uint8_t* digest);
  // Drops the message so far.
  void Reset();
  static int DigestSize() { return 20; }

 private:
  std::unique_ptr<Sha1Context> context_;
  std::unique_ptr<uint8_t[]> innerKey_;
  std::unique_ptr<uint8_t[]> outerKey_;
};

// Derives keyLength bytes from the password and salt; an iteration count
// of 1 or less runs one iteration, a keyLength of 0 or less writes nothing.
void Pbkdf2HmacSha1(const void* password, int32_t passwordLength, const void* salt,
                    int32_t saltLength, int32_t iterations, uint8_t* key, int32_t keyLength);

}  // namespace QOR_CFP
